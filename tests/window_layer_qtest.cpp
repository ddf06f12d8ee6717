// The window layer on the offscreen platform, used as a program and a user would use it.
#include <ctime>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "platform/image.h"
#include "platform/qt/canvas_window.h"
#include "platform/qt/window_layer.h"
#include "platform/qt/window_placement.h"
#include "tests/support/main_window.h"
#include "tests/support/offscreen_app.h"

using vodu::platform::CloseRequest;
using vodu::platform::ControlEvent;
using vodu::platform::Image;
using vodu::platform::NoEvent;
using vodu::platform::SystemEvent;
using vodu::platform::WindowLayer;

namespace {

// One event as the tests compare it: the code PollEvent returned and the control number that went
// with it, -1 for a close request.
struct Seen {
  int code;
  int control;
  bool operator==(const Seen&) const = default;
};

// Polls until nothing is pending and returns the events other than SystemEvent.
std::vector<Seen> Drain(WindowLayer& layer) {
  std::vector<Seen> seen;
  // The limit keeps a layer that never runs dry from hanging the test; the list then ends in {-1,
  // -1}.
  for (int polls = 0; polls < 100000; ++polls) {
    const int code = layer.PollEvent();
    if (code == NoEvent) return seen;
    // EventControl takes no event as an argument, so it is read right after the poll it belongs
    // to.
    if (code != SystemEvent) seen.push_back({code, layer.EventControl()});
  }
  seen.push_back({-1, -1}); // the drain did not end
  return seen;
}

using vodu::testing::MainWindowChild;
using vodu::testing::MainWindowWidget;

// The object name by which a test finds a control's widget: 4 gives "control-4".
QString Name(int number) { return QStringLiteral("control-%1").arg(number); }

// A 32-bit image whose pixel (x, y) is (blue x, green y, red 7 * x + y, alpha a).
Image Pattern(int width, int height, std::uint8_t alpha) {
  Image image;
  image.Create(width, height, 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.Row(y) + 4 * x;
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      // Wraps at 256: x = 36, y = 22 gives 274, stored as 18. drawCopiesAtEqualSize masks its
      // expected value in the same way.
      p[2] = std::uint8_t(7 * x + y);
      p[3] = alpha;
    }
  }
  return image;
}

// A 32-bit image of a single colour. Blending equal pixels gives the same colour again, so tests
// can compare exact values after scaling. The fourth byte is 0, as drawing must not depend on it.
Image Solid(int width, int height, QRgb colour) {
  Image image;
  image.Create(width, height, 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.Row(y) + 4 * x;
      p[0] = std::uint8_t(qBlue(colour));
      p[1] = std::uint8_t(qGreen(colour));
      p[2] = std::uint8_t(qRed(colour));
      p[3] = 0;
    }
  }
  return image;
}

// Processor time used by this whole process; it stands still while the process sleeps, unlike a
// wall clock.
double ProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

// The tests drive a WindowLayer from both sides: through its own calls, as a program does, and
// through the Qt widgets behind it, as a user does. Qt Test runs a slot once for each row of the
// slot with the same name and _data, with init and cleanup around every run. OpenWithControls
// drains the events of opening, so a later Drain holds what the test itself caused. A new test has
// to be listed under the private slots to be run.
class WindowLayerTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void placement_data();
  void placement();
  void opensCentredWithFrame();
  void secondWindowDoesNotOpen();
  void controlsWithoutWindowAreNotCreated();

  void buttonsReportClicks_data();
  void buttonsReportClicks();
  void checkBoxTogglesItself();
  void setStateMakesNoEvent();
  void identicalEventWaitsOnce();
  void enterAndEscapeDoNothing_data();
  void enterAndEscapeDoNothing();

  void spinTypedText_data();
  void spinTypedText();
  void spinSteps_data();
  void spinSteps();
  void spinReportsUse();

  void tabOrder_data();
  void tabOrder();

  void closeRequestKeepsWindow_data();
  void closeRequestKeepsWindow();
  void waitBlocksWithoutProcessorTime();
  void pollAnswersNothingOnlyWhenIdle();

  void drawCopiesAtEqualSize();
  void drawFillsOtherSizes_data();
  void drawFillsOtherSizes();
  void drawNothingForEmptyRectangle_data();
  void drawNothingForEmptyRectangle();
  void drawClipsToClientArea();
  void pictureThatPaintsNothingLeavesTheWindow_data();
  void pictureThatPaintsNothingLeavesTheWindow();
  void pictureSurvivesRepaintAndResize();

  void labelTextShrinksToFit();

private:
  void OpenWithControls();

  // Made afresh by init and destroyed by cleanup, so control numbers and states do not carry over
  // between runs.
  std::unique_ptr<WindowLayer> layer_;
};

void WindowLayerTest::init() { layer_ = std::make_unique<WindowLayer>(); }

void WindowLayerTest::cleanup() {
  layer_.reset();
  // The window has to go with its layer; one left behind could be taken for the next test's
  // window.
  QVERIFY(MainWindowWidget() == nullptr);
}

// A window like the player's: two buttons, a check box, a label, a spin box, a label.
void WindowLayerTest::OpenWithControls() {
  QVERIFY(layer_->OpenWindow(1, 900, 600, "Test window"));
  layer_->CreateButton(0, 10, 10, 80, 20, "Path");
  layer_->CreateButton(1, 10, 40, 80, 20, "Play");
  layer_->CreateCheckBox(2, 10, 80, 80, 20, "Save");
  layer_->CreateLabel(3, 10, 120, 60, 20, "Frames/sec");
  layer_->CreateSpinBox(4, 10, 140, 80, 20, 1, 25);
  // The spin tests rely on this 10: it is the value that stays in force when a typed text is
  // refused.
  layer_->SetControlState(4, 10);
  layer_->CreateLabel(5, 10, 170, 70, 20, "Frames:");
  // Focus changes and key presses reach the controls as they would for a user only once the window
  // is active.
  QVERIFY(QTest::qWaitForWindowActive(MainWindowWidget()));
  // Throws away what showing and activating the window left waiting, so that later comparisons can
  // be exact.
  Drain(*layer_);
}

void WindowLayerTest::placement_data() {
  QTest::addColumn<QRect>("screen");
  QTest::addColumn<QMargins>("frame");
  QTest::addColumn<QPoint>("framePosition");
  QTest::addColumn<QSize>("clientSize");
  const QMargins plain(4, 30, 4, 4); // outer 908 x 634 around 900 x 600
  // framePosition is the outer corner, frame included: (1280 - 908) / 2 = 186 and (800 - 634) / 2
  // = 83.
  QTest::newRow("fits") << QRect(0, 0, 1280, 800) << plain << QPoint(186, 83) << QSize(900, 600);
  QTest::newRow("odd remainder dropped")
      << QRect(0, 0, 1281, 801) << plain << QPoint(186, 83) << QSize(900, 600);
  QTest::newRow("exact fit") << QRect(0, 0, 908, 634) << plain << QPoint(0, 0) << QSize(900, 600);
  QTest::newRow("too narrow") << QRect(0, 0, 800, 800) << plain << QPoint(0, 83) << QSize(792, 600);
  // Each direction is fitted by itself: 600 rows less 34 of frame leave 566 for the client area,
  // while the width still fits and stays centred at 186.
  QTest::newRow("too low") << QRect(0, 0, 1280, 600) << plain << QPoint(186, 0) << QSize(900, 566);
  QTest::newRow("too small") << QRect(0, 0, 640, 480) << plain << QPoint(0, 0) << QSize(632, 446);
  QTest::newRow("no frame") << QRect(0, 0, 1280, 800) << QMargins() << QPoint(190, 100)
                            << QSize(900, 600);
  // The screen's own corner counts: 1280 + 186 = 1466 and 100 + 83 = 183.
  QTest::newRow("second screen") << QRect(1280, 100, 1280, 800) << plain << QPoint(1466, 183)
                                 << QSize(900, 600);
}

void WindowLayerTest::placement() {
  QFETCH(QRect, screen);
  QFETCH(QMargins, frame);
  QFETCH(QPoint, framePosition);
  QFETCH(QSize, clientSize);
  // The placement is worked out from plain values without opening a window, so screens can be
  // tried that the offscreen platform does not have.
  const vodu::platform::WindowPlacement placed =
      vodu::platform::PlaceCentred(screen, frame, QSize(900, 600));
  QCOMPARE(placed.framePosition, framePosition);
  QCOMPARE(placed.clientSize, clientSize);
}

void WindowLayerTest::opensCentredWithFrame() {
  QVERIFY(layer_->OpenWindow(1, 900, 600, "VODU - Movie"));
  QWidget* window = MainWindowWidget();
  QVERIFY(window);
  QVERIFY(window->isVisible()); // shown at once, before any control exists
  QCOMPARE(window->windowTitle(), QStringLiteral("VODU - Movie"));
  QCOMPARE(layer_->ClientWidth(), 900);
  QCOMPARE(layer_->ClientHeight(), 600);
  QCOMPARE(window->size(), QSize(900, 600));
  using vodu::test::FrameMargin;
  // The outer size is the client size plus a margin on both sides; half of the screen that remains
  // lies before the frame.
  const QPoint frameCorner((vodu::test::ScreenWidth - 900 - 2 * FrameMargin) / 2,
                           (vodu::test::ScreenHeight - 600 - 2 * FrameMargin) / 2);
  QCOMPARE(window->frameGeometry().topLeft(), frameCorner);
  QCOMPARE(window->windowState(), Qt::WindowNoState);
  // The flags also hold the window's type, so the hints are tested one at a time and not as a
  // whole value.
  const Qt::WindowFlags flags = window->windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::FramelessWindowHint));
  QCOMPARE(window->minimumSize(), QSize(0, 0)); // resizable
  QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
}

// A layer has one main window at a time. A refused second call must leave the first as it was, and
// closing makes room for a new one with the same number.
void WindowLayerTest::secondWindowDoesNotOpen() {
  QVERIFY(layer_->OpenWindow(1, 900, 600, "first"));
  QVERIFY(!layer_->OpenWindow(1, 300, 200, "second"));
  QCOMPARE(MainWindowWidget()->windowTitle(), QStringLiteral("first"));
  layer_->CloseWindows();
  QVERIFY(MainWindowWidget() == nullptr);
  // Without a window the width reads 0, not the 900 of the window just closed.
  QCOMPARE(layer_->ClientWidth(), 0);
  QVERIFY(layer_->OpenWindow(1, 300, 200, "again"));
  QCOMPARE(layer_->ClientWidth(), 300);
}

// Creating a control before there is a window must do nothing at all, so its number is still free
// when a window opens later.
void WindowLayerTest::controlsWithoutWindowAreNotCreated() {
  layer_->CreateButton(0, 10, 10, 80, 20, "Path");
  layer_->CreateSpinBox(4, 10, 140, 80, 20, 1, 25);
  QCOMPARE(layer_->ControlState(4), 0);
  // The poll may find nothing or some system event here; just a control event would be wrong.
  QCOMPARE(layer_->PollEvent() == ControlEvent, false);
  QVERIFY(layer_->OpenWindow(1, 900, 600, "w"));
  QVERIFY(MainWindowChild(Name(0)) == nullptr);
  layer_->CreateButton(0, 10, 10, 80, 20, "Path");
  layer_->CreateButton(0, 10, 40, 80, 20, "Other"); // the number is taken
  QCOMPARE(MainWindowChild<QPushButton>(Name(0))->text(), QStringLiteral("Path"));
  // The second creation was dropped: it neither replaced the first button nor added another beside
  // it.
  QCOMPARE(MainWindowWidget()->findChildren<QPushButton*>().size(), 1);
}

void WindowLayerTest::buttonsReportClicks_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<bool>("byKeyboard");
  QTest::newRow("Path by mouse") << 0 << false;
  QTest::newRow("Play by mouse") << 1 << false;
  QTest::newRow("Path by Space") << 0 << true;
  QTest::newRow("Play by Space") << 1 << true;
}

void WindowLayerTest::buttonsReportClicks() {
  QFETCH(int, number);
  QFETCH(bool, byKeyboard);
  OpenWithControls();
  auto* button = MainWindowChild<QPushButton>(Name(number));
  QVERIFY(button);
  if (byKeyboard) {
    button->setFocus();
    Drain(*layer_); // the focus change itself is no event of the button's
    // Sends the press and the release; a Qt button clicks when Space is released.
    QTest::keyClick(button, Qt::Key_Space);
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The whole list is compared, so an extra event or one from another control fails as well.
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, number}}));
  QCOMPARE(layer_->ControlState(number), 0); // buttons hold no state
}

// The box changes its own state and the program just reads it: the three clicks and presses take
// it from 0 to 1, 0 and 1, with one event for each.
void WindowLayerTest::checkBoxTogglesItself() {
  OpenWithControls();
  auto* box = MainWindowChild<QCheckBox>(Name(2));
  QVERIFY(box);
  QCOMPARE(layer_->ControlState(2), 0);
  QTest::mouseClick(box, Qt::LeftButton);
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 2}}));
  QCOMPARE(layer_->ControlState(2), 1);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 2}}));
  QCOMPARE(layer_->ControlState(2), 0);
  // Through the window system, as a modal dialog would intercept it.
  QTest::mouseClick(MainWindowWidget()->windowHandle(), Qt::LeftButton, {},
                    box->geometry().topLeft() + QPoint(5, 10));
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 2}}));
  QCOMPARE(layer_->ControlState(2), 1);
}

void WindowLayerTest::setStateMakesNoEvent() {
  OpenWithControls();
  layer_->SetControlState(2, 1);
  layer_->SetControlState(4, 17);
  // If setting a state made an event, a program that sets one while handling an event would be
  // answering itself.
  QCOMPARE(Drain(*layer_), std::vector<Seen>{});
  QCOMPARE(layer_->ControlState(2), 1);
  QCOMPARE(layer_->ControlState(4), 17);
  QCOMPARE(MainWindowChild<QLineEdit>(Name(4))->text(), QStringLiteral("17"));
  layer_->SetControlState(4, 99); // clamped to the range
  QCOMPARE(layer_->ControlState(4), 25);
  layer_->SetControlState(4, -5);
  QCOMPARE(layer_->ControlState(4), 1);
  QCOMPARE(MainWindowChild<QLineEdit>(Name(4))->text(), QStringLiteral("1"));
}

// An event equal to the last one waiting is not added again. Play, Play, Path, Play gives 1, 0, 1:
// the second click merges with the first, but the last stays because Path stands between. The two
// closes leave one request. Nothing may be drained between the clicks, or there would be nothing
// to merge with.
void WindowLayerTest::identicalEventWaitsOnce() {
  OpenWithControls();
  QWidget* play = MainWindowChild(Name(1));
  QWidget* path = MainWindowChild(Name(0));
  QTest::mouseClick(play, Qt::LeftButton);
  QTest::mouseClick(play, Qt::LeftButton);
  QTest::mouseClick(path, Qt::LeftButton);
  QTest::mouseClick(play, Qt::LeftButton);
  MainWindowWidget()->close();
  MainWindowWidget()->close();
  QCOMPARE(Drain(*layer_),
           (std::vector<Seen>{
               {ControlEvent, 1}, {ControlEvent, 0}, {ControlEvent, 1}, {CloseRequest, -1}}));
}

void WindowLayerTest::enterAndEscapeDoNothing_data() {
  QTest::addColumn<int>("focused");
  QTest::addColumn<int>("key");
  // The two buttons and the check box; the spin box's field, number 4, has its own rows below.
  for (int number : {0, 1, 2}) {
    QTest::addRow("Enter on %d", number) << number << int(Qt::Key_Return);
    QTest::addRow("Escape on %d", number) << number << int(Qt::Key_Escape);
  }
  QTest::newRow("Enter in the field") << 4 << int(Qt::Key_Return);
  QTest::newRow("Escape in the field") << 4 << int(Qt::Key_Escape);
}

// A dialog would press its default button on Enter and close on Escape. Here neither key may cause
// an event, hide the window or change the check box's 0 or the field's 10.
void WindowLayerTest::enterAndEscapeDoNothing() {
  QFETCH(int, focused);
  QFETCH(int, key);
  OpenWithControls();
  QWidget* control = MainWindowChild(Name(focused));
  control->setFocus();
  // The field reports gaining the focus, and that event must be gone before the key is tried.
  Drain(*layer_);
  QTest::keyClick(control, Qt::Key(key));
  QCOMPARE(Drain(*layer_), std::vector<Seen>{});
  QVERIFY(MainWindowWidget()->isVisible());
  QCOMPARE(layer_->ControlState(2), 0);
  QCOMPARE(layer_->ControlState(4), 10);
}

void WindowLayerTest::spinTypedText_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("read");
  QTest::newRow("7") << "7" << 7;
  QTest::newRow("lowest") << "1" << 1;
  QTest::newRow("highest") << "25" << 25;
  QTest::newRow("leading zero") << "07" << 7;
  QTest::newRow("blanks around") << " 12 " << 12;
  QTest::newRow("plus sign") << "+3" << 3;
  // From this row on the text is refused, and the read gives the 10 that was in force before
  // typing.
  QTest::newRow("0") << "0" << 10;
  QTest::newRow("30") << "30" << 10;
  QTest::newRow("negative") << "-3" << 10;
  QTest::newRow("word") << "fast" << 10;
  QTest::newRow("digits then letters") << "7a" << 10;
  QTest::newRow("fraction") << "7.5" << 10;
  QTest::newRow("empty") << "" << 10;
  // Refused for its length, although its value would be 7; the shorter "07" above is taken.
  QTest::newRow("too many digits") << "0000000007" << 10;
  // This is 2^32 + 7, so a conversion that wrapped at 32 bits would read it as a valid 7.
  QTest::newRow("beyond 32 bits") << "4294967303" << 10;
}

void WindowLayerTest::spinTypedText() {
  QFETCH(QString, typed);
  QFETCH(int, read);
  OpenWithControls();
  auto* field = MainWindowChild<QLineEdit>(Name(4));
  QVERIFY(field);
  field->setFocus();
  // Clears the "10" first, so the typed text stands alone and the empty row really leaves an empty
  // field.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, typed);
  QCOMPARE(field->text(), typed); // the field takes any characters
  Drain(*layer_);
  QCOMPARE(layer_->ControlState(4), read);
  QCOMPARE(field->text(), typed); // a read does not rewrite the field
  // The second read shows that the first changed neither the text nor the value in force.
  QCOMPARE(layer_->ControlState(4), read);
}

void WindowLayerTest::spinSteps_data() {
  QTest::addColumn<QString>("start"); // the field's text before stepping
  QTest::addColumn<bool>("byArrow");  // arrow clicks, else Up/Down keys in the field
  QTest::addColumn<int>("steps");     // positive: up, negative: down
  QTest::addColumn<int>("value");
  QTest::newRow("arrow up") << "10" << true << 1 << 11;
  QTest::newRow("arrow down") << "10" << true << -1 << 9;
  QTest::newRow("key up") << "10" << false << 1 << 11;
  QTest::newRow("key down") << "10" << false << -1 << 9;
  // The first of the three steps reaches 25 and the other two change nothing, yet spinSteps
  // expects an event from each of them.
  QTest::newRow("arrows stop at 25") << "24" << true << 3 << 25;
  QTest::newRow("keys stop at 25") << "24" << false << 3 << 25;
  QTest::newRow("arrows stop at 1") << "2" << true << -3 << 1;
  QTest::newRow("keys stop at 1") << "2" << false << -3 << 1;
  QTest::newRow("steps from typed value") << "7" << true << 1 << 8;
  // "abc" has no value, so the step starts from 10 and gives 11. The 30 in the next row is out of
  // range and is passed over likewise: 10 - 1 = 9.
  QTest::newRow("steps from value in force") << "abc" << false << 1 << 11;
  QTest::newRow("out of range text ignored") << "30" << true << -1 << 9;
}

void WindowLayerTest::spinSteps() {
  QFETCH(QString, start);
  QFETCH(bool, byArrow);
  QFETCH(int, steps);
  QFETCH(int, value);
  OpenWithControls();
  auto* field = MainWindowChild<QLineEdit>(Name(4));
  field->setText(start);
  // toInt gives 0 for text that is no number, so "abc" skips this check just as the out-of-range
  // 30 does.
  if (start.toInt() >= 1 && start.toInt() <= 25) QCOMPARE(layer_->ControlState(4), start.toInt());
  field->setFocus();
  // Drops the events that the new text and the focus left waiting, so the first step's list holds
  // its own event alone.
  Drain(*layer_);
  // Each step is drained by itself, because the field's events are identical and would merge into
  // one if they waited together.
  for (int i = 0; i < std::abs(steps); ++i) {
    if (byArrow) {
      // The arrows are tool buttons of their own, named after the control: "control-4-up" and
      // "control-4-down".
      auto* arrow = MainWindowChild<QToolButton>(Name(4) + (steps > 0 ? "-up" : "-down"));
      QVERIFY(arrow);
      QTest::mouseClick(arrow, Qt::LeftButton);
    } else {
      QTest::keyClick(field, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    }
    QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 4}})); // each step reports
  }
  // The text is looked at before ControlState is called, so the steps themselves must have
  // rewritten the field.
  QCOMPARE(field->text(), QString::number(value));
  QCOMPARE(layer_->ControlState(4), value);
}

// The field reports being used and not just a new value: gaining the focus, an edit and losing the
// focus each give the same event. A program learns the value by reading the state afterwards.
void WindowLayerTest::spinReportsUse() {
  OpenWithControls();
  auto* field = MainWindowChild<QLineEdit>(Name(4));
  field->setFocus();
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 4}})); // gaining the focus
  QTest::keyClick(field, Qt::Key_5);
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 4}})); // an edit
  // A button reports nothing for gaining the focus, so the single event is the field's.
  MainWindowChild(Name(0))->setFocus();
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{ControlEvent, 4}})); // losing the focus
  // The arrows never take the focus, so a click leaves it where it was.
  QTest::mouseClick(MainWindowChild(Name(4) + "-up"), Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), MainWindowChild(Name(0)));
}

void WindowLayerTest::tabOrder_data() {
  QTest::addColumn<bool>("backward");
  QTest::addColumn<QStringList>("visited"); // focus after each press, from no focused control
  // Tab follows the order of creation, passes over the labels 3 and 5 and wraps from 4 to 0. Going
  // backward with nothing focused starts at the last control, 4.
  QTest::newRow("Tab") << false
                       << QStringList{Name(0), Name(1), Name(2), Name(4), Name(0), Name(1)};
  QTest::newRow("Shift+Tab") << true << QStringList{Name(4), Name(2), Name(1), Name(0), Name(4)};
}

void WindowLayerTest::tabOrder() {
  QFETCH(bool, backward);
  QFETCH(QStringList, visited);
  OpenWithControls();
  QWidget* focus = QApplication::focusWidget();
  // No control may hold the focus when the window opens, or the first Tab would land one control
  // too far.
  QVERIFY(!focus || !focus->objectName().startsWith(QLatin1String("control-")));
  for (const QString& expected : visited) {
    // A key goes to the widget with the focus, as from a keyboard; before the first press there
    // may be none, and the window gets it.
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : MainWindowWidget();
    if (backward) {
      // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift still held.
      QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
      QTest::keyClick(target, Qt::Key_Tab);
    }
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), expected);
    // Only the field reports focus changes; Tab itself is no event.
    for (const Seen& seen : Drain(*layer_))
      QCOMPARE(seen, (Seen{ControlEvent, 4}));
  }
}

void WindowLayerTest::closeRequestKeepsWindow_data() {
  QTest::addColumn<bool>("altF4");
  QTest::newRow("close from outside") << false;
  QTest::newRow("Alt+F4") << true;
}

// Closing is just a question to the program: the layer queues a request that belongs to no
// control, and the window stays open at its full size until the program closes it.
void WindowLayerTest::closeRequestKeepsWindow() {
  QFETCH(bool, altF4);
  OpenWithControls();
  if (altF4) {
    QTest::keyClick(MainWindowWidget(), Qt::Key_F4, Qt::AltModifier);
  } else {
    // close() returns false when the window refuses its close event, which is what keeps it open.
    QVERIFY(!MainWindowWidget()->close());
  }
  QCOMPARE(Drain(*layer_), (std::vector<Seen>{{CloseRequest, -1}}));
  QVERIFY(MainWindowWidget()->isVisible());
  QCOMPARE(layer_->ClientWidth(), 900);
}

void WindowLayerTest::waitBlocksWithoutProcessorTime() {
  OpenWithControls();
  // The close comes from the event loop, so it can happen only while WaitEvent is running.
  QTimer::singleShot(300, MainWindowWidget(), [] { MainWindowWidget()->close(); });
  QElapsedTimer clock;
  clock.start();
  const double processorBefore = ProcessorSeconds();
  int code = SystemEvent;
  int waits = 0;
  // Other events may end a wait before the close does, so the loop goes on; the limit stops it if
  // the waits keep returning without one.
  while (code != CloseRequest && waits < 1000) {
    code = layer_->WaitEvent();
    ++waits;
  }
  QCOMPARE(code, CloseRequest);
  // The clock was started just after the 300 ms timer, so the bound leaves some room below 300.
  QVERIFY(clock.elapsed() >= 250);
  // A wait that spun would use about as much processor time as it waited.
  QVERIFY2(ProcessorSeconds() - processorBefore < 0.1,
           qPrintable(QString::number(ProcessorSeconds() - processorBefore)));
  // A wait that returned at once with nothing to tell would come round far more often than this.
  QVERIFY(waits < 50);
}

void WindowLayerTest::pollAnswersNothingOnlyWhenIdle() {
  OpenWithControls();
  QCOMPARE(layer_->PollEvent(), NoEvent);
  // A posted toolkit event is pending work: it is delivered, then the poll finds nothing.
  QObject receiver;
  // Qt takes over a posted event and deletes it after delivery, so it must come from new and is
  // not deleted here.
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  // The event belongs to no control and asks for no close, yet it was work done, so the poll must
  // not answer NoEvent.
  QCOMPARE(layer_->PollEvent(), SystemEvent);
  QCOMPARE(layer_->PollEvent(), NoEvent);
  // A burst of user input drains to nothing.
  for (int i = 0; i < 20; ++i) {
    QTest::mouseClick(MainWindowChild(Name(2)), Qt::LeftButton);
    QTest::keyClick(MainWindowWidget(), Qt::Key_A);
  }
  const std::vector<Seen> seen = Drain(*layer_);
  QVERIFY(!seen.empty());
  // The number of events is left open, since identical ones merge while they wait. What counts is
  // that the check box's event comes last and the queue is then empty.
  QCOMPARE(seen.back(), (Seen{ControlEvent, 2}));
  QCOMPARE(layer_->PollEvent(), NoEvent);
}

void WindowLayerTest::drawCopiesAtEqualSize() {
  OpenWithControls();
  const Image image = Pattern(37, 23, 0); // alpha 0 everywhere: it must be ignored
  // Starts at x = 100, right of the controls, which end at 90, so none of them covers the picture.
  layer_->DrawImage(image, 100, 5, 37, 23);
  // Takes a copy of the window as painted, children included, in one known pixel format.
  const QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const QRgb pixel = shown.pixel(100 + x, 5 + y);
      QCOMPARE(qBlue(pixel), x);
      QCOMPARE(qGreen(pixel), y);
      QCOMPARE(qRed(pixel), (7 * x + y) & 0xFF);
    }
  }
  const QColor background = MainWindowWidget()->palette().color(QPalette::Window);
  // The picture covers columns 100 to 136 and rows 5 to 27, so these three points lie just outside
  // it.
  QCOMPARE(shown.pixelColor(99, 5), background);
  QCOMPARE(shown.pixelColor(137, 5), background);
  QCOMPARE(shown.pixelColor(100, 28), background);
}

void WindowLayerTest::drawFillsOtherSizes_data() {
  QTest::addColumn<QSize>("source");
  QTest::addColumn<QRect>("target");
  QTest::newRow("stretched") << QSize(16, 16) << QRect(100, 0, 800, 600);
  QTest::newRow("squeezed") << QSize(800, 640) << QRect(100, 0, 800, 600);
  // This row and the next are the extremes: a single pixel has no neighbours to blend with, and
  // 2000 pixels have to end in one.
  QTest::newRow("one pixel to many") << QSize(1, 1) << QRect(300, 200, 40, 30);
  QTest::newRow("many to one pixel") << QSize(50, 40) << QRect(300, 200, 1, 1);
}

void WindowLayerTest::drawFillsOtherSizes() {
  QFETCH(QSize, source);
  QFETCH(QRect, target);
  OpenWithControls();
  const QRgb colour = qRgb(200, 40, 90);
  layer_->DrawImage(Solid(source.width(), source.height(), colour), target.x(), target.y(),
                    target.width(), target.height());
  const QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor background = MainWindowWidget()->palette().color(QPalette::Window);
  // The corners show that the picture fills its rectangle to the edges. Qt's right and bottom are
  // the last pixels inside: for (300, 200, 40, 30) they are 339 and 229.
  for (const QPoint& p : {target.topLeft(), target.topRight(), target.bottomLeft(),
                          target.bottomRight(), target.center()}) {
    // The mask leaves the alpha byte out of the comparison.
    QCOMPARE(shown.pixel(p) & 0xFFFFFF, colour & 0xFFFFFF);
  }
  if (target.left() > 0) QCOMPARE(shown.pixelColor(target.left() - 1, target.top()), background);
  // A target that ends at row 599 has no row below it in the window, so there is nothing to
  // compare.
  if (target.bottom() + 1 < shown.height()) {
    QCOMPARE(shown.pixelColor(target.left(), target.bottom() + 1), background);
  }
}

void WindowLayerTest::drawNothingForEmptyRectangle_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::newRow("zero width") << 0 << 600;
  QTest::newRow("negative width") << -4 << 600;
  QTest::newRow("zero height") << 800 << 0;
}

void WindowLayerTest::drawNothingForEmptyRectangle() {
  QFETCH(int, width);
  QFETCH(int, height);
  OpenWithControls();
  const QImage before = MainWindowWidget()->grab().toImage();
  // The colour is bright red, so a single stray pixel would make the two grabs differ.
  layer_->DrawImage(Solid(8, 8, qRgb(255, 0, 0)), 100, 0, width, height);
  QCOMPARE(MainWindowWidget()->grab().toImage(), before);
}

void WindowLayerTest::drawClipsToClientArea() {
  OpenWithControls();
  const QRgb colour = qRgb(10, 220, 30);
  // Reaches past the right and bottom edges; only the part inside is drawn.
  layer_->DrawImage(Solid(4, 4, colour), 880, 590, 100, 100);
  QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The rectangle runs to column 979 and row 689, but the window ends at 899 and 599; these are
  // the first and last pixels of the visible part.
  QCOMPARE(shown.pixel(880, 590) & 0xFFFFFF, colour & 0xFFFFFF);
  QCOMPARE(shown.pixel(899, 599) & 0xFFFFFF, colour & 0xFFFFFF);
  // Equal size, but starting left of and above the client area.
  layer_->DrawImage(Pattern(20, 10, 255), -5, -3, 20, 10);
  shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Window pixel (0, 0) shows image pixel (5, 3), and (14, 6) shows the image's last one, (19, 9),
  // whose blue is 19.
  QCOMPARE(qBlue(shown.pixel(0, 0)), 5);
  QCOMPARE(qGreen(shown.pixel(0, 0)), 3);
  QCOMPARE(qBlue(shown.pixel(14, 6)), 19);
}

void WindowLayerTest::pictureThatPaintsNothingLeavesTheWindow_data() {
  QTest::addColumn<QRect>("target");
  QTest::newRow("inside the client area") << QRect(100, 0, 800, 600);
  QTest::newRow("reaching past its edge") << QRect(600, 400, 500, 300);
}

// The callback returns false to say that it painted nothing. The picture drawn before must then
// stay, and nothing from the buffer may reach the window.
void WindowLayerTest::pictureThatPaintsNothingLeavesTheWindow() {
  QFETCH(QRect, target);
  OpenWithControls();
  layer_->DrawImage(Pattern(20, 10, 255), 100, 0, 800, 600);
  const QImage before = MainWindowWidget()->grab().toImage();
  // Filled in by the callback and compared right after the call, so the layer has to run the
  // callback before DrawPicture returns.
  QSize asked;
  layer_->DrawPicture(
      [&](std::uint8_t*, std::ptrdiff_t, int width, int height) {
        // In the second row this is 500 x 300, although just 300 x 200 of the rectangle lies
        // inside the window.
        asked = QSize(width, height);
        return false;
      },
      target.x(), target.y(), target.width(), target.height());
  QCOMPARE(asked, target.size()); // the whole rectangle, also where it is cut off
  QCOMPARE(MainWindowWidget()->grab().toImage(), before);
}

// The layer has to keep what was drawn, since the program is not asked to draw again after a
// repaint or a resize.
void WindowLayerTest::pictureSurvivesRepaintAndResize() {
  OpenWithControls();
  const QRgb colour = qRgb(1, 2, 250);
  layer_->DrawImage(Solid(10, 10, colour), 100, 0, 800, 600);
  MainWindowWidget()->repaint(); // as after being uncovered
  MainWindowWidget()->resize(1000, 700);
  // The new size may arrive through the event loop, so the comparison is repeated until it holds
  // or times out.
  QTRY_COMPARE(layer_->ClientWidth(), 1000);
  QCOMPARE(layer_->ClientHeight(), 700);
  const QImage shown = MainWindowWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown.pixel(500, 300) & 0xFFFFFF, colour & 0xFFFFFF);
  // The old bottom right corner of the picture: it keeps its rectangle and is not stretched to the
  // new 1000 x 700.
  QCOMPARE(shown.pixel(899, 599) & 0xFFFFFF, colour & 0xFFFFFF);
  const QColor background = MainWindowWidget()->palette().color(QPalette::Window);
  QCOMPARE(shown.pixelColor(950, 300), background); // never drawn
  QCOMPARE(shown.pixelColor(500, 650), background);
  // Resizing moves no control.
  QCOMPARE(MainWindowChild(Name(4))->geometry(), QRect(10, 140, 70, 20));
}

// A text too wide for its label is shown in a smaller font, and a shorter one gets the window's
// font size back.
void WindowLayerTest::labelTextShrinksToFit() {
  OpenWithControls();
  auto* label = MainWindowChild<QLabel>(Name(5));
  const QFont shared = MainWindowWidget()->font();
  layer_->SetControlText(5, "Frames:+Infinity");
  QCOMPARE(label->text(), QStringLiteral("Frames:+Infinity"));
  // 70 is the width that OpenWithControls gave this label.
  QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= 70);
  // Shrinking has a lower limit. Qt returns -1 here for a font sized in points, so the label's
  // font must also be sized in pixels.
  QVERIFY(label->font().pixelSize() >= 8);
  layer_->SetControlText(5, "Frames:10.0");
  QCOMPARE(label->text(), QStringLiteral("Frames:10.0"));
  // The size must be worked out from the full one for each text; starting from the shrunken font
  // would leave this label small.
  QCOMPARE(label->font().pixelSize(), shared.pixelSize());
  QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= 70);
}

// The class with Q_OBJECT is defined in this source file, so the code that moc makes for it has to
// be included here, after the class.
VODU_OFFSCREEN_TEST_MAIN(WindowLayerTest)
#include "window_layer_qtest.moc"
