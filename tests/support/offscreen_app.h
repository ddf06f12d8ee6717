// The main() of a Qt Test program on the offscreen platform with a screen of a chosen size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QTest>
#include <unistd.h>

namespace vodu::test {

inline constexpr int ScreenWidth = 1280; // pixels
inline constexpr int ScreenHeight = 800; // pixels
inline constexpr int FrameMargin = 2;    // pixels the offscreen platform puts around a window

// Points the offscreen platform at a configuration with one screen of the given size (it would
// otherwise be 800 x 800, too narrow for the main window) and frame margins around windows.
// Returns the configuration file's name; it may be removed once the application exists.
inline std::string ConfigureOffscreenScreen(int width, int height) {
  const std::string name = "/tmp/vodu-offscreen-" + std::to_string(::getpid()) + ".json";
  std::ofstream(name) << R"({"windowFrameMargins": true, "screens": [{"name": "screen", )"
                      << R"("x": 0, "y": 0, "width": )" << width << R"(, "height": )" << height
                      << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + name).c_str(), 1);
  return name;
}

// Gives the program a configuration directory of its own, so nothing it or the toolkit might
// write lands in the user's; returns its name (empty if none could be made).
inline std::string UseFreshConfigHome() {
  char name[] = "/tmp/vodu-config-XXXXXX";
  if (!::mkdtemp(name)) return {};
  ::setenv("XDG_CONFIG_HOME", name, 1);
  return name;
}

} // namespace vodu::test

// main() for TestClass on an offscreen screen of width x height pixels.
#define VODU_OFFSCREEN_TEST_MAIN_ON(TestClass, width, height)                                      \
  int main(int argc, char** argv) {                                                                \
    const std::string config = vodu::test::ConfigureOffscreenScreen(width, height);                \
    const std::string configHome = vodu::test::UseFreshConfigHome();                               \
    QApplication application(argc, argv);                                                          \
    std::remove(config.c_str());                                                                   \
    TestClass test;                                                                                \
    const int failures = QTest::qExec(&test, argc, argv);                                          \
    if (!configHome.empty()) std::filesystem::remove_all(configHome);                              \
    return failures;                                                                               \
  }

#define VODU_OFFSCREEN_TEST_MAIN(TestClass)                                                        \
  VODU_OFFSCREEN_TEST_MAIN_ON(TestClass, vodu::test::ScreenWidth, vodu::test::ScreenHeight)
