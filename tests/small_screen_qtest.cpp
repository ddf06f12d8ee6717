// The main window on a screen smaller than its outer frame: cut to the screen, placed at 0.
#include <QApplication>
#include <QTest>

#include "app/shell.h"
#include "platform/qt/window_layer.h"
#include "tests/support/offscreen_app.h"

namespace {

constexpr int SmallWidth = 800;  // pixels; less than 900 plus the frame
constexpr int SmallHeight = 500; // pixels; less than 600 plus the frame

} // namespace

class SmallScreenTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void windowIsCutToScreen() {
    vodu::platform::WindowLayer layer;
    QVERIFY(vodu::app::OpenMainWindow(layer));
    QWidget* window = QApplication::topLevelWidgets().value(0);
    QVERIFY(window);
    using vodu::test::FrameMargin;
    QCOMPARE(window->frameGeometry(), QRect(0, 0, SmallWidth, SmallHeight));
    QCOMPARE(layer.ClientWidth(), SmallWidth - 2 * FrameMargin);
    QCOMPARE(layer.ClientHeight(), SmallHeight - 2 * FrameMargin);
    // The controls keep their places.
    QCOMPARE(window->findChild<QWidget*>("control-5")->geometry(), QRect(10, 170, 70, 20));
  }
};

VODU_OFFSCREEN_TEST_MAIN_ON(SmallScreenTest, SmallWidth, SmallHeight)
#include "small_screen_qtest.moc"
