// VODU Movie: plays a folder of numbered PNG frames as a brick mosaic.
#include <QApplication>

#include "app/shell.h"
#include "platform/clock.h"
#include "platform/qt/window_layer.h"
#include "platform/signal_cleanup.h"

int main() {
  // The program takes no arguments; Qt gets only a program name, so no option reaches it.
  int argc = 1;
  char name[] = "vodu-movie";
  char* argv[] = {name, nullptr};
  vodu::platform::EndOnSignals();
  QApplication application(argc, argv);
  vodu::platform::WindowLayer window;
  vodu::platform::SystemTicks ticks;
  return vodu::app::RunShell(window, ticks);
}
