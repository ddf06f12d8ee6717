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
  // Names the installed desktop entry (vodu-movie.desktop) as this program's, so that a desktop
  // shows that entry's brick icon and name for the window; the window itself sets no icon and
  // keeps the system's default one. The window's class ("vodu-movie", from the program name)
  // is the entry's StartupWMClass.
  QGuiApplication::setDesktopFileName(QStringLiteral("vodu-movie"));
  vodu::platform::WindowLayer window;
  vodu::platform::SystemTicks ticks;
  return vodu::app::RunShell(window, ticks);
}
