// main() for the GoogleTest programs that drive the player: the one QApplication they need, on
// the offscreen platform with the screen the Qt Test programs get, made before any test and
// destroyed after the last, so the toolkit shuts down as in the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <QApplication>

#include "tests/support/offscreen_app.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string config =
      vodu::test::ConfigureOffscreenScreen(vodu::test::ScreenWidth, vodu::test::ScreenHeight);
  const std::string configHome = vodu::test::UseFreshConfigHome();
  int failures = 0;
  {
    QApplication application(argc, argv);
    std::remove(config.c_str());
    failures = RUN_ALL_TESTS();
  }
  if (!configHome.empty()) std::filesystem::remove_all(configHome);
  return failures;
}
