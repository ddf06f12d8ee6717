// The player ended by signals in the middle of a save: a child process runs the real playback
// loop with Save ticked over frames whose saves take long, and the test signals it once a
// temporary file exists. It removes the file and ends with 128 + the signal's number; after
// SIGKILL, the next run with Save ticked removes what was left.
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/controls.h"
#include "app/playback.h"
#include "app/player.h"
#include "app/shell.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/signal_cleanup.h"
#include "tests/support/offscreen_app.h"

namespace fs = std::filesystem;
using namespace vodu;

namespace {

constexpr int FrameSide = 200; // source pixels; its mosaic takes about two seconds to save
constexpr auto Patience = std::chrono::seconds(60);

void WriteNoiseFrame(const std::string& path, unsigned seed) {
  platform::Image image;
  QVERIFY(image.Create(FrameSide, FrameSide, 32));
  for (int y = 0; y < FrameSide; ++y)
    for (int x = 0; x < FrameSide; ++x) {
      std::uint8_t* p = image.Row(y) + 4 * x;
      std::uint32_t h = (std::uint32_t(x) * 0x9E3779B1u) ^ (std::uint32_t(y) * 0x85EBCA77u) ^ seed;
      h ^= h >> 15;
      h *= 0x2C1B3C6Du;
      h ^= h >> 12;
      p[0] = std::uint8_t(h), p[1] = std::uint8_t(h >> 8), p[2] = std::uint8_t(h >> 16);
      p[3] = 255;
    }
  QVERIFY(frames::WriteFrame(path, image).Ok());
}

std::set<std::string> Temporaries() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename().string().front() == '.')
      names.insert(entry.path().filename().string());
  return names;
}

// A child that does what the program does with Save ticked: the end signals caught as main()
// catches them, start-up, the main window, then one run of the playback loop. Exit 0 when the
// run ends by itself.
pid_t StartPlayerRun() {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // The end signals neither ignored nor blocked, whatever the test runner passed down.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    ::signal(s, SIG_DFL);
  platform::EndOnSignals();
  platform::WindowLayer window;
  platform::SystemTicks ticks;
  app::Player player(window, ticks);
  app::PrepareEngine(player);
  if (!app::OpenMainWindow(window)) ::_exit(3);
  window.SetControlState(app::RateSpin, 25);
  window.SetControlState(app::SaveCheckBox, 1);
  app::RunPlayback(player);
  ::_exit(0);
}

bool AwaitTemporary() {
  const auto end = std::chrono::steady_clock::now() + Patience;
  while (Temporaries().empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// "exit N" or "signal N".
std::string Ending(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "lost";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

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
  fs::path start_, folder_;
};

void PlayerSignalTest::init() {
  start_ = fs::current_path();
  char pattern[] = "/tmp/vodu-player-signal-XXXXXX";
  QVERIFY(::mkdtemp(pattern) != nullptr);
  folder_ = pattern;
  fs::current_path(folder_);
  for (int n = 0; n < 2; ++n)
    WriteNoiseFrame(frames::SourceFrameName(n), unsigned(n));
}

void PlayerSignalTest::cleanup() {
  fs::current_path(start_);
  fs::remove_all(folder_);
}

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
  QCOMPARE(QString::fromStdString(Ending(child)), ending);
  QCOMPARE(Temporaries(), std::set<std::string>{});
  QVERIFY2(!fs::exists(frames::OutputFrameName(0)), "the save was finished first");
}

void PlayerSignalTest::nextRunRemovesWhatAKillLeft() {
  const pid_t killed = StartPlayerRun();
  QVERIFY(killed > 0);
  QVERIFY(AwaitTemporary());
  ::kill(killed, SIGKILL);
  QCOMPARE(QString::fromStdString(Ending(killed)), QString("signal 9"));
  QCOMPARE(Temporaries().size(), std::size_t(1));

  QCOMPARE(QString::fromStdString(Ending(StartPlayerRun())), QString("exit 0"));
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
