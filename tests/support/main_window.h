// Finding the main window and its controls among the toolkit's widgets: the window layer names
// window n "window-n" and control n "control-n".
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

namespace vodu::testing {

// The main window (number 1), or null while none is open.
inline QWidget* MainWindowWidget() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("window-1")) return widget;
  return nullptr;
}

// The main window's descendant of the given object name, or null.
template <typename T = QWidget> T* MainWindowChild(const QString& name) {
  QWidget* window = MainWindowWidget();
  return window ? window->findChild<T*>(name) : nullptr;
}

// Control number of the main window, or null.
template <typename T = QWidget> T* MainWindowControl(int number) {
  return MainWindowChild<T>(QStringLiteral("control-%1").arg(number));
}

} // namespace vodu::testing
