// The player ended by signals in the middle of a save: a child process runs the real playback
// loop with Save ticked over frames whose saves take long, and the test signals it once a
// temporary file exists. It removes the file and ends with 128 + the signal's number; after
// SIGKILL, the next run with Save ticked removes what was left.
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "platform/image.h"
#include "platform/signal_cleanup.h"
#include "tests/support/noise_frame.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/process_run.h"
#include "tests/support/save_temporaries.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace vodu;

namespace {

constexpr int FrameSide = 200; // source pixels; its mosaic takes about two seconds to save
constexpr auto Patience = std::chrono::seconds(60);

std::set<std::string> Temporaries() { return testing::SaveTemporaries("."); }

// A child that does what the program does with Save ticked: the end signals caught as main()
// catches them, start-up, the main window, then one run of the playback loop. Exit 0 when the
// run ends by itself.
pid_t StartPlayerRun() {
  const pid_t child = ::fork();
  if (child != 0) return child;
  testing::DefaultEndSignals();
  platform::EndOnSignals();
  testing::PlayerRig rig(testing::SystemClock{});
  if (!rig.Opened()) ::_exit(3);
  rig.Play(true);
  ::_exit(0);
}

bool AwaitTemporary() { return testing::AwaitSaveTemporaries(".", 1, Patience); }

using testing::WaitForEnding;

} // namespace

class PlayerSignalTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void endMidSaveLeavesNoTemporaryFile_data();
  void endMidSaveLeavesNoTemporaryFile();
  void nextRunRemovesWhatAKillLeft();

private:
  std::unique_ptr<testing::TempCurrentFolder> folder_;
};

void PlayerSignalTest::init() {
  folder_ = std::make_unique<testing::TempCurrentFolder>();
  QVERIFY(folder_->Entered());
  for (int n = 0; n < 2; ++n)
    QVERIFY(testing::WriteNoiseFrame(frames::SourceFrameName(n), FrameSide, unsigned(n)));
}

void PlayerSignalTest::cleanup() { folder_.reset(); }

void PlayerSignalTest::endMidSaveLeavesNoTemporaryFile_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("ending");
  QTest::newRow("SIGINT") << SIGINT << "exit 130";
  QTest::newRow("SIGTERM") << SIGTERM << "exit 143";
  QTest::newRow("SIGHUP") << SIGHUP << "exit 129";
  QTest::newRow("SIGPIPE") << SIGPIPE << "exit 141";
}

void PlayerSignalTest::endMidSaveLeavesNoTemporaryFile() {
  QFETCH(int, signal);
  QFETCH(QString, ending);
  const pid_t child = StartPlayerRun();
  QVERIFY(child > 0);
  QVERIFY2(AwaitTemporary(), "no save began");
  ::kill(child, signal);
  QCOMPARE(QString::fromStdString(WaitForEnding(child)), ending);
  QCOMPARE(Temporaries(), std::set<std::string>{});
  QVERIFY2(!fs::exists(frames::OutputFrameName(0)), "the save was finished first");
}

void PlayerSignalTest::nextRunRemovesWhatAKillLeft() {
  const pid_t killed = StartPlayerRun();
  QVERIFY(killed > 0);
  QVERIFY(AwaitTemporary());
  ::kill(killed, SIGKILL);
  QCOMPARE(QString::fromStdString(WaitForEnding(killed)), QString("signal 9"));
  QCOMPARE(Temporaries().size(), std::size_t(1));

  QCOMPARE(QString::fromStdString(WaitForEnding(StartPlayerRun())), QString("exit 0"));
  QCOMPARE(Temporaries(), std::set<std::string>{});
  for (int n = 0; n < 2; ++n) {
    platform::Image saved;
    QCOMPARE(frames::ReadFrame(frames::OutputFrameName(n), saved).result,
             frames::ReadResult::Decoded);
    QCOMPARE(saved.Width(), 16 * FrameSide);
  }
}

VODU_OFFSCREEN_TEST_MAIN(PlayerSignalTest)

#include "player_signal_qtest.moc"
