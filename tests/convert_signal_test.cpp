// The built vodu-convert ended by signals in the middle of a save: it removes its temporary
// files and ends with 128 + the signal's number; after a kill that nothing can catch, the next
// run removes what was left. Three converters at once on one folder give what one gives.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "platform/image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/noise_frame.h"
#include "tests/support/process_run.h"
#include "tests/support/save_temporaries.h"
#include "tests/support/temp_folder.h"

namespace vodu {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto Patience = std::chrono::seconds(60); // for a save to begin

// A fresh folder, and the temporary files that saves leave in it.
class Folder {
public:
  std::string operator/(const std::string& name) const { return folder_ / name; }
  const std::string& Path() const { return folder_.Path(); }

  std::set<std::string> Temporaries() const { return testing::SaveTemporaries(Path()); }

private:
  testing::TempFolder folder_;
};

void WriteNoiseFrame(const std::string& path, int side, unsigned seed) {
  ASSERT_TRUE(testing::WriteNoiseFrame(path, side, seed)) << path;
}

std::string Bytes(const std::string& path) { return testing::ReadFileText(path); }

using testing::ErrorOutput;

// Starts vodu-convert with args; its standard error goes nowhere or to a pipe nobody reads.
pid_t StartConvert(const std::vector<std::string>& args, ErrorOutput err = ErrorOutput::Discarded) {
  return testing::StartProcess(VODU_CONVERT_EXE, args, err);
}

bool AwaitTemporaries(const Folder& folder, std::size_t count) {
  return testing::AwaitSaveTemporaries(folder.Path(), count, Patience);
}

using testing::WaitForEnding;

TEST(ConvertSignals, EndMidSaveLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    std::vector<int> signals; // sent one after the other once a save has begun
    std::string ending;
  };
  const Case cases[] = {
      {"SIGINT twice", {SIGINT, SIGINT}, "exit 130"},
      {"SIGTERM", {SIGTERM}, "exit 143"},
      {"SIGHUP", {SIGHUP}, "exit 129"},
      {"SIGPIPE", {SIGPIPE}, "exit 141"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    for (int n = 0; n < 2; ++n)
      WriteNoiseFrame(folder / frames::SourceFrameName(n), 200, unsigned(n));
    const pid_t child = StartConvert({"-j", "1", folder.Path()});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(AwaitTemporaries(folder, 1)) << "no save began";
    for (const int s : c.signals) {
      ::kill(child, s);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(WaitForEnding(child), c.ending);
    EXPECT_EQ(folder.Temporaries(), std::set<std::string>{});
    // The end came in the middle of frame 0's save, which was not finished first.
    EXPECT_FALSE(fs::exists(folder / frames::OutputFrameName(0)));
  }
}

// Standard error is a pipe whose reader is gone. Worker 1 saves a long frame 1 while worker 0,
// done with frame 0, reports frame 2's failure: that write raises SIGPIPE.
TEST(ConvertSignals, ErrorsIntoAClosedPipeEndTheRunCleanly) {
  Folder folder;
  WriteNoiseFrame(folder / frames::SourceFrameName(0), 120, 1);
  WriteNoiseFrame(folder / frames::SourceFrameName(1), 400, 2);
  for (int n = 2; n < 4; ++n) {
    WriteNoiseFrame(folder / frames::SourceFrameName(n), 4, unsigned(n));
    fs::create_directory(folder / frames::OutputFrameName(n));
  }
  const pid_t child = StartConvert({"-j", "2", folder.Path()}, ErrorOutput::ClosedPipe);
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForEnding(child), "exit 141");
  EXPECT_EQ(folder.Temporaries(), std::set<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(folder / frames::OutputFrameName(0)));
  EXPECT_FALSE(fs::exists(folder / frames::OutputFrameName(1))) << "frame 1 was not cut off";
}

// One Ctrl+C while a long plan (384 section pages) is written, the still and its parts list
// done: the plan stops at the next page, its temporary file goes, no plan is left under its name
// and the run ends as an interrupted one, with 130. The same still as a one-frame folder's
// frame ends so too.
TEST(ConvertSignals, CtrlCWhileThePlanIsWrittenStopsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args; // the picture's names: in.png, or the folder "frames"
  };
  const Case cases[] = {
      {"still", {"in.png", "out.png"}},
      {"one-frame folder", {"frames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    WriteNoiseFrame(folder / "in.png", 64, 3);
    fs::create_directory(folder / "frames");
    fs::copy_file(folder / "in.png", folder / ("frames/" + frames::SourceFrameName(0)));
    std::vector<std::string> args;
    for (const std::string& name : c.args)
      args.push_back(folder / name);
    args.insert(args.end(), {"--bricks", "2047x40", "--fast", "--palette", "solid", "--parts-list",
                             folder / "parts.csv", "--plan", folder / "plan.pdf"});
    const pid_t child = StartConvert(args);
    ASSERT_GT(child, 0);
    // The plan's temporary file exists for a moment at the start too, when the run tries the
    // plan's name before any work; the plan itself is begun once the parts list is written.
    const auto planBegun = [&] {
      if (!fs::exists(folder / "parts.csv")) return false;
      for (const std::string& name : folder.Temporaries())
        if (name.starts_with(".plan.pdf.")) return true;
      return false;
    };
    for (const auto start = Clock::now(); !planBegun() && Clock::now() - start < Patience;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(planBegun()) << "the plan was not begun";
    ::kill(child, SIGINT);
    EXPECT_EQ(WaitForEnding(child), "exit 130");
    EXPECT_EQ(folder.Temporaries(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(folder / "plan.pdf"));
    EXPECT_TRUE(fs::is_regular_file(folder / "parts.csv"));
  }
}

// SIGKILL leaves the temporary file of the save in progress; the next run removes it and
// converts everything.
TEST(ConvertSignals, NextRunRemovesWhatAKillLeft) {
  Folder folder;
  for (int n = 0; n < 2; ++n)
    WriteNoiseFrame(folder / frames::SourceFrameName(n), 120, unsigned(n));
  const pid_t killed = StartConvert({"-j", "1", folder.Path()});
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(AwaitTemporaries(folder, 1));
  ::kill(killed, SIGKILL);
  EXPECT_EQ(WaitForEnding(killed), "signal 9");
  ASSERT_EQ(folder.Temporaries().size(), 1u) << "the kill left nothing: the row shows nothing";

  EXPECT_EQ(WaitForEnding(StartConvert({"-q", folder.Path()})), "exit 0");
  EXPECT_EQ(folder.Temporaries(), std::set<std::string>{});
  for (int n = 0; n < 2; ++n) {
    platform::Image saved;
    EXPECT_EQ(frames::ReadFrame(folder / frames::OutputFrameName(n), saved).result,
              frames::ReadResult::Decoded);
    EXPECT_EQ(saved.Width(), 16 * 120);
  }
}

// Three converters on one folder, each started while the ones before it are saving: each one's
// start-up sweep keeps the others' live files, so every run converts every frame, and the files
// are those that one run alone writes.
TEST(ConvertSignals, ThreeConvertersAtOnceGiveWhatOneGives) {
  Folder folder;
  constexpr int Frames = 4;
  for (int n = 0; n < Frames; ++n)
    WriteNoiseFrame(folder / frames::SourceFrameName(n), 100, unsigned(n));
  ASSERT_EQ(WaitForEnding(StartConvert({"-q", folder.Path()})), "exit 0");
  std::map<int, std::string> alone;
  for (int n = 0; n < Frames; ++n) {
    alone[n] = Bytes(folder / frames::OutputFrameName(n));
    fs::remove(folder / frames::OutputFrameName(n));
  }

  std::vector<pid_t> runs;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      EXPECT_TRUE(AwaitTemporaries(folder, 1));
    }
    runs.push_back(StartConvert({"-q", "-j", "2", folder.Path()}));
  }
  for (const pid_t run : runs)
    EXPECT_EQ(WaitForEnding(run), "exit 0");
  EXPECT_EQ(folder.Temporaries(), std::set<std::string>{});
  for (int n = 0; n < Frames; ++n)
    EXPECT_TRUE(Bytes(folder / frames::OutputFrameName(n)) == alone[n]) << n;
}

} // namespace
} // namespace vodu
