// The application shell on the offscreen platform: start-up state, the event loop, choosing
// the frame folder, and shutdown, driven as a user would drive the window.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include "app/controls.h"
#include "app/player.h"
#include "app/shell.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/qt/window_layer.h"
#include "tests/support/main_window.h"
#include "tests/support/offscreen_app.h"

using vodu::platform::WindowLayer;

namespace {

constexpr int WatchdogMs = 10000; // a loop still running by then failed to see a close request

using vodu::testing::MainWindowControl;
using vodu::testing::MainWindowWidget;

// With no position given, mouseClick presses and releases at the middle of the control.
void Click(int number) { QTest::mouseClick(MainWindowControl(number), Qt::LeftButton); }

// Timers may call this when no main window exists, for instance the watchdog or a delayed close;
// the call then does nothing.
void CloseWindow() {
  if (MainWindowWidget()) MainWindowWidget()->close();
}

// Something that stands for the current directory in comparisons: its path with one '/'.
std::string Slashed(const QString& path) { return QDir(path).absolutePath().toStdString() + "/"; }

// A tick source that never moves; the shell only hands it on.
class FixedTicks final : public vodu::platform::TickSource {
public:
  std::uint32_t Now() override { return 0; }
};

} // namespace

// Each test gets a fresh window layer from init() and either opens the window alone or runs the
// whole shell through RunShell(). RunShell() blocks in the event loop, so whatever a test does to
// the running shell has to be scheduled beforehand with a timer or done from a callback the shell
// calls. What happened is then read from captured locals, watchdogFired_ and the current
// directory.
class ShellTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void windowAtStart();
  void controlsAtStart_data();
  void controlsAtStart();
  void controlsCreatedInOrder();
  void textsFitTheirBoxes();

  void closeEndsLoopWithZero();
  void playRunsPlayback();
  void pathChoosesFolder();
  void unusableFolderChangesNothing();
  void closeDuringChooserIsReadAfterwards();
  void folderDialog_data();
  void folderDialog();
  void folderDialogListsFilesChoosesFolders();
  void unopenedWindowEndsAtOnce();

private:
  // By default the real playback is used; a test that must count or inspect Play passes its own
  // function.
  int RunShell(const vodu::app::PlayFn& play = vodu::app::RunPlayback);

  std::unique_ptr<WindowLayer> layer_;
  FixedTicks ticks_;
  // The shell changes the current directory of the whole process, so the starting one is kept here
  // for cleanup() and as the expected value when nothing was chosen.
  QString startDirectory_;
  // The watchdog ends the loop by closing the window, as a user would, so the exit code can be 0
  // even after a hang. Tests that run the shell check this flag besides the code.
  bool watchdogFired_ = false;
};

void ShellTest::init() {
  layer_ = std::make_unique<WindowLayer>();
  startDirectory_ = QDir::currentPath();
  watchdogFired_ = false;
}

// Runs after a failed test too. A test's temporary folder is already deleted by now and may still
// be the current directory, so going back here keeps the next test from starting in a folder that
// is gone.
void ShellTest::cleanup() {
  layer_.reset();
  QDir::setCurrent(startDirectory_);
}

// Runs the whole shell; a watchdog asks to close the window should the loop not end by itself.
int ShellTest::RunShell(const vodu::app::PlayFn& play) {
  // Being local, the timer dies when the shell returns and cannot close the window of a later
  // test.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [this] {
    watchdogFired_ = true;
    CloseWindow();
  });
  // The timer has to start before the blocking call below; it fires from whichever event loop is
  // running then, a dialog's own included.
  watchdog.start(WatchdogMs);
  return vodu::app::RunShell(*layer_, ticks_, play);
}

void ShellTest::windowAtStart() {
  QVERIFY(vodu::app::OpenMainWindow(*layer_));
  QWidget* window = MainWindowWidget();
  QVERIFY(window && window->isVisible());
  QCOMPARE(window->windowTitle(), QStringLiteral("VODU - Movie"));
  QCOMPARE(layer_->ClientWidth(), 900);
  QCOMPARE(layer_->ClientHeight(), 600);
  QVERIFY(!window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  // Qt hands out focus when a window becomes active, so checking the focus before that would pass
  // without proving anything.
  QVERIFY(QTest::qWaitForWindowActive(window));
  QWidget* focus = QApplication::focusWidget();
  // The window itself may hold the focus, but none of the numbered controls may.
  QVERIFY(!focus || !focus->objectName().startsWith(QLatin1String("control-")));
}

void ShellTest::controlsAtStart_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("box"); // for the spin box, its field
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("state");
  QTest::newRow("PathButton") << 0 << "QPushButton" << QRect(10, 10, 80, 20) << "Path" << 0;
  QTest::newRow("PlayButton") << 1 << "QPushButton" << QRect(10, 40, 80, 20) << "Play" << 0;
  QTest::newRow("SaveCheckBox") << 2 << "QCheckBox" << QRect(10, 80, 80, 20) << "Save" << 0;
  QTest::newRow("RateLabel") << 3 << "QLabel" << QRect(10, 120, 60, 20) << "Frames/sec" << 0;
  // The state of the spin box is its value, hence 10 where the other rows have 0. The field ends
  // at x = 10 + 70 = 80, which is where the arrow pair begins.
  QTest::newRow("RateSpin") << 4 << "QLineEdit" << QRect(10, 140, 70, 20) << "10" << 10;
  QTest::newRow("FramesLabel") << 5 << "QLabel" << QRect(10, 170, 70, 20) << "Frames:" << 0;
}

void ShellTest::controlsAtStart() {
  QFETCH(int, number);
  QFETCH(QString, kind);
  QFETCH(QRect, box);
  QFETCH(QString, text);
  QFETCH(int, state);
  QVERIFY(vodu::app::OpenMainWindow(*layer_));
  QWidget* control = MainWindowControl(number);
  QVERIFY(control);
  // inherits() also accepts subclasses, so the shell may use its own class derived from the named
  // one.
  QVERIFY(control->inherits(kind.toLatin1()));
  QCOMPARE(control->geometry(), box);
  QVERIFY(control->isVisible());
  QVERIFY(control->isEnabled());
  QString shown;
  // QAbstractButton covers both push buttons and the check box. A control that fits no branch
  // leaves the text empty, and the comparison with the expected text then fails.
  if (auto* label = qobject_cast<QLabel*>(control)) {
    shown = label->text();
    QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    shown = button->text();
  } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
    shown = field->text();
    QCOMPARE(field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QVERIFY(!field->isReadOnly());
  }
  QCOMPARE(shown, text);
  QCOMPARE(layer_->ControlState(number), state);
}

void ShellTest::controlsCreatedInOrder() {
  QVERIFY(vodu::app::OpenMainWindow(*layer_));
  std::vector<int> order;
  // Qt appends a new child to its parent's list, so this order is the order of creation as long as
  // no control is raised or lowered.
  for (QObject* child : MainWindowWidget()->children()) {
    const QString name = child->objectName();
    if (!name.startsWith(QLatin1String("control-"))) continue;
    bool whole = false;
    // The prefix "control-" is 8 characters long. "control-4" leaves "4" and counts;
    // "control-4-up" leaves "4-up", which is not a whole number, so the arrows are passed over.
    const int number = name.mid(8).toInt(&whole);
    if (whole) order.push_back(number);
  }
  QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // The spin box's arrow pair: right of its field, half the box's height wide.
  auto* up = MainWindowWidget()->findChild<QToolButton*>("control-4-up");
  auto* down = MainWindowWidget()->findChild<QToolButton*>("control-4-down");
  QVERIFY(up && down);
  QCOMPARE(up->geometry().united(down->geometry()), QRect(80, 140, 10, 20));
  // A click on an arrow must not take the focus to the arrow.
  QCOMPARE(up->focusPolicy(), Qt::NoFocus);
}

void ShellTest::textsFitTheirBoxes() {
  QVERIFY(vodu::app::OpenMainWindow(*layer_));
  const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  const int pixels = MainWindowControl(0)->font().pixelSize();
  // pixelSize() is -1 for a font set in points, so this also demands a size given in pixels.
  QVERIFY(pixels >= 8);
  // Control 4 is left out: it is an edit field, which none of the branches below measures.
  for (int number : {0, 1, 2, 3, 5}) {
    QWidget* control = MainWindowControl(number);
    const QFont font = control->font();
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pixelSize(), pixels); // one font for all
    QString text;
    // Starts as the full width; a check box then loses its indicator and the gap after it, a push
    // button its frame on both sides.
    int room = control->width();
    QStyle* style = control->style();
    if (auto* label = qobject_cast<QLabel*>(control)) {
      text = label->text();
    } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
      text = box->text();
      room -= style->pixelMetric(QStyle::PM_IndicatorWidth) +
              style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
      text = button->text();
      room -= 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    }
    const QFontMetrics metrics(font);
    QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(text));
    QVERIFY2(metrics.height() <= control->height(), qPrintable(text));
  }
}

void ShellTest::closeEndsLoopWithZero() {
  QTimer::singleShot(50, [] {
    // A failed check in a timer's function leaves that function only. The window then stays open
    // and the watchdog has to end the run.
    QVERIFY(MainWindowWidget() && MainWindowWidget()->isVisible());
    CloseWindow();
  });
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  // The layer still exists here, since cleanup() has not run, so it was the shell that removed the
  // window.
  QVERIFY(MainWindowWidget() == nullptr); // shutdown destroyed the window
}

void ShellTest::playRunsPlayback() {
  int runs = 0;
  bool playerReady = false;
  auto play = [&](vodu::app::Player& player) {
    ++runs;
    // Compares addresses, so the player must refer to this test's own layer and tick source, not
    // to others like them.
    playerReady = &player.window == layer_.get() && &player.ticks == &ticks_ &&
                  player.renderer != nullptr && player.slots.brick.Width() == 1024 &&
                  player.slots.brick.Height() == 1024 && player.slots.brick.BitsPerPixel() == 32;
    // Queued rather than called, so the window closes after this playback has returned to the
    // loop.
    if (runs == 2) QTimer::singleShot(0, CloseWindow);
  };
  int choices = 0;
  layer_->SetFolderChooser([&](const std::string&, const std::string&) {
    ++choices;
    return std::string();
  });
  QTimer::singleShot(0, [] {
    Click(vodu::app::PlayButton);
    Click(vodu::app::SaveCheckBox); // neither of these plays
    QTest::keyClick(MainWindowControl(vodu::app::RateSpin), Qt::Key_Up);
  });
  // A second click, well after the first, shows that the shell went back to waiting once the first
  // playback ended.
  QTimer::singleShot(100, [] { Click(vodu::app::PlayButton); });
  QCOMPARE(RunShell(play), 0);
  QVERIFY(!watchdogFired_);
  QCOMPARE(runs, 2);
  QCOMPARE(choices, 0);
  QVERIFY(playerReady);
}

void ShellTest::pathChoosesFolder() {
  QTemporaryDir chosen;
  QVERIFY(chosen.isValid());
  std::vector<std::string> initials;
  std::vector<std::string> instructions;
  layer_->SetFolderChooser([&](const std::string& instruction, const std::string& initial) {
    instructions.push_back(instruction);
    initials.push_back(initial);
    // The first call picks the temporary folder and queues another click on Path; the second
    // cancels and queues the close. Both are queued because the shell has the answer only once
    // this function returns.
    if (initials.size() == 1) {
      QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
      return Slashed(chosen.path());
    }
    QTimer::singleShot(0, CloseWindow);
    return std::string(); // cancelled
  });
  QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  // The second opening must start in the folder chosen by the first, which shows that the choice
  // had become the current directory.
  QCOMPARE(initials, (std::vector<std::string>{Slashed(startDirectory_), Slashed(chosen.path())}));
  const std::string instruction = "Select path of frames (frame-0000.png, frame-0001.png ... )";
  QCOMPARE(instructions, (std::vector<std::string>{instruction, instruction}));
  QCOMPARE(vodu::platform::CurrentDirectory(), Slashed(chosen.path())); // the cancel kept it
}

void ShellTest::unusableFolderChangesNothing() {
  const std::string before = vodu::platform::CurrentDirectory();
  layer_->SetFolderChooser([](const std::string&, const std::string& initial) {
    QTimer::singleShot(0, CloseWindow);
    // The initial path ends in '/', so the name can be appended directly to give a folder that
    // does not exist.
    return initial + "no-such-folder/";
  });
  QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  QCOMPARE(vodu::platform::CurrentDirectory(), before);
}

void ShellTest::closeDuringChooserIsReadAfterwards() {
  int calls = 0;
  bool stayedOpen = false;
  layer_->SetFolderChooser([&](const std::string&, const std::string&) {
    ++calls;
    CloseWindow(); // while the chooser is open the loop is not waiting
    // Read here because the window is gone once the shell returns. The close request must not take
    // effect while the chooser is still running.
    stayedOpen = MainWindowWidget()->isVisible();
    return std::string();
  });
  QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  QCOMPARE(calls, 1);
  QVERIFY(stayedOpen);
}

void ShellTest::folderDialog_data() {
  QTest::addColumn<bool>("accept");
  QTest::newRow("folder chosen") << true;
  QTest::newRow("cancelled") << false;
}

// No chooser function is set, so the real file dialog opens. It blocks the click that opened it,
// and a repeating timer finds and answers it from the dialog's own event loop.
void ShellTest::folderDialog() {
  QFETCH(bool, accept);
  QTemporaryDir chosen;
  QVERIFY(chosen.isValid());
  int openings = 0;
  bool windowTookInput = true;
  QTimer finder;
  QObject::connect(&finder, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Ticks before the dialog shows and after it closes end here, so openings counts just the
    // ticks that found it open.
    if (!dialog || !dialog->isVisible()) return;
    ++openings;
    QCOMPARE(dialog->windowTitle(),
             QStringLiteral("Select path of frames (frame-0000.png, frame-0001.png ... )"));
    QCOMPARE(dialog->directory().absolutePath(), QDir(startDirectory_).absolutePath());
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->parentWidget(), MainWindowWidget());
    // Input to the main window is blocked while the dialog is open.
    QWindow* main = MainWindowWidget()->windowHandle();
    const QPoint play = MainWindowControl(vodu::app::PlayButton)->geometry().center();
    const int before = layer_->ControlState(vodu::app::SaveCheckBox);
    // The clicks go to the window, not to the control, so Qt's check for a modal dialog applies to
    // them as to a user's. The box starts at (10, 80), which makes this point (15, 90): over the
    // tick mark, at half height.
    QTest::mouseClick(main, Qt::LeftButton, {},
                      MainWindowControl(vodu::app::SaveCheckBox)->geometry().topLeft() +
                          QPoint(5, 10));
    QTest::mouseClick(main, Qt::LeftButton, {}, play);
    windowTookInput = layer_->ControlState(vodu::app::SaveCheckBox) != before;
    // Should the dialog be found open a second time, it is rejected, so that the run can still end
    // and the count reports it.
    if (accept && openings == 1) {
      // With no entry selected, a dialog in directory mode takes the directory it is showing.
      dialog->setDirectory(chosen.path());
      // accept() is protected in QFileDialog but public in QDialog; being virtual, the call still
      // reaches the file dialog's version.
      static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept checks the choice
    } else {
      dialog->reject();
    }
    // The delay leaves time for a click on Play that slipped through to be handled and counted
    // before the window closes.
    QTimer::singleShot(200, CloseWindow);
  });
  finder.start(20);
  int runs = 0;
  QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
  QCOMPARE(RunShell([&](vodu::app::Player&) { ++runs; }), 0);
  QVERIFY(!watchdogFired_);
  QCOMPARE(openings, 1);
  QVERIFY(!windowTookInput);
  QCOMPARE(runs, 0); // the blocked click on Play never arrived
  const QString expected = accept ? chosen.path() : startDirectory_;
  QCOMPARE(vodu::platform::CurrentDirectory(), Slashed(expected));
  // The dialog kept no history or view state in the settings.
  const QDir config(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
  // Without this a missing folder would also list as empty and the next check would prove nothing.
  QVERIFY(config.exists());
  QCOMPARE(config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(","),
           QString());
}

// The chooser lists a folder's files beside its subfolders, so a folder that holds frames can be
// recognised, yet a file cannot be chosen: choosing frame-0000.png leaves the dialog open, and
// choosing a subfolder makes it current.
void ShellTest::folderDialogListsFilesChoosesFolders() {
  QTemporaryDir frames;
  QVERIFY(frames.isValid());
  QVERIFY(QDir(frames.path()).mkdir(QStringLiteral("sub")));
  for (const char* name : {"frame-0000.png", "notes.txt"}) {
    QFile file(QDir(frames.path()).filePath(QString::fromLatin1(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  // The dialog opens in the current directory, so this makes it list the prepared folder.
  QVERIFY(QDir::setCurrent(frames.path()));
  QStringList listed;
  // Starts as true so that the test fails if the dialog is never found or its list never fills.
  bool closedOnFile = true;
  int settleTicks = 0;
  QTimer finder;
  QObject::connect(&finder, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // The list the user sees: the detail view over the dialog's file system model, which
    // fills in from a thread; files and folders of one folder arrive together.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view != nullptr);
    const QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    QStringList names;
    for (int row = 0; row < model->rowCount(root); ++row)
      names << model->index(row, 0, root).data().toString();
    // The count rises only on ticks where "sub" is listed: four such ticks return and the fifth
    // goes on, about 80 ms after the first, giving the view time to settle before it is clicked.
    if (!names.contains(QStringLiteral("sub")) || ++settleTicks < 5) return;
    // Stopped before the clicks so that a later tick cannot choose again.
    finder.stop();
    listed = names;
    // Only the copy is sorted. names keeps the order of the model, because the position of a name
    // in it is used below as its row.
    listed.sort();
    // Clicks on an entry select it, as the user's would; Choose then accepts only a folder.
    const auto choose = [&](const QString& name) {
      const QModelIndex entry = model->index(int(names.indexOf(name)), 0, root);
      // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
      // view around it.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(entry).center());
      QMetaObject::invokeMethod(dialog, "accept"); // as the Choose button does
    };
    choose(QStringLiteral("frame-0000.png"));
    closedOnFile = !dialog->isVisible();
    // Had the file been accepted, the dialog would be closed and there would be nothing left to
    // click.
    if (!closedOnFile) choose(QStringLiteral("sub"));
    QTimer::singleShot(200, CloseWindow);
  });
  finder.start(20);
  QTimer::singleShot(0, [] { Click(vodu::app::PathButton); });
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  QCOMPARE(listed, QStringList({"frame-0000.png", "notes.txt", "sub"}));
  QVERIFY(!closedOnFile);
  QCOMPARE(vodu::platform::CurrentDirectory(), Slashed(QDir(frames.path()).filePath("sub")));
}

// No click or close is scheduled, so the shell has to return by itself; with the watchdog flag
// still false, the loop was not ended from outside.
void ShellTest::unopenedWindowEndsAtOnce() {
  QVERIFY(layer_->OpenWindow(1, 300, 200, "already open")); // so the shell's window cannot open
  QCOMPARE(RunShell(), 0);
  QVERIFY(!watchdogFired_);
  QVERIFY(MainWindowWidget() == nullptr);
}

VODU_OFFSCREEN_TEST_MAIN(ShellTest)
#include "shell_qtest.moc"
