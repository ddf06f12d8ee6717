// The built vodu-convert over hostile folders: every input of the fuzz corpus and a few made
// here as frames, and a folder whose frames another thread cuts, replaces and deletes while the
// program runs. It always exits by itself with a status of its own (0 or 1), the sanitizers it
// may be built with report nothing, no temporary file is left, and every converted file it
// leaves is a whole PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Sanitizer reports end the program with this status, distinct from the program's own.
constexpr int SanitizerStatus = 86;
constexpr auto TimeLimit = std::chrono::seconds(120);

std::string WithExitCode(const char* name) {
  const char* value = std::getenv(name);
  return std::string(value != nullptr ? value : "") +
         ":exitcode=" + std::to_string(SanitizerStatus);
}

// Runs vodu-convert --quiet -j 4 folder; a run past the time limit is killed and counts as not
// exited.
testing::ProcessOutcome RunConverter(const fs::path& folder,
                                     const std::function<void()>& whileRunning = {}) {
  testing::ProcessOptions options;
  options.env = {{"ASAN_OPTIONS", WithExitCode("ASAN_OPTIONS")},
                 {"UBSAN_OPTIONS", WithExitCode("UBSAN_OPTIONS")}};
  options.timeLimit = TimeLimit;
  options.whileRunning = whileRunning;
  return testing::RunProcess(VODU_CONVERT_EXE, {"--quiet", "-j", "4", folder.string()}, options);
}

void ExpectCleanExit(const testing::ProcessOutcome& outcome) {
  ASSERT_TRUE(outcome.exited) << "killed, by a signal or after " << TimeLimit.count() << " s";
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << "status " << outcome.status;
  EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("runtime error"), std::string::npos) << outcome.err;
}

// Only source frames and whole converted frames: no temporary file, no half-written PNG.
void ExpectOnlyFramesAndWholeOutputs(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(name.rfind("frame-", 0), 0u) << "left behind: " << name;
    if (name.rfind("frame-vodu-", 0) != 0) continue;
    platform::Image image;
    EXPECT_EQ(ReadPng(testing::ReadFileBytes(entry.path()), image), ReadResult::Decoded) << name;
  }
}

class ConvertHostile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    dir_ = folder_.Path();
    fs::create_directories(dir_ / "frames");
  }
  fs::path Frame(int n) const { return dir_ / "frames" / SourceFrameName(n); }

  testing::TempFolder folder_;
  fs::path dir_;
};

TEST_F(ConvertHostile, FuzzCorpusAsFrames) {
  const std::vector<fs::path> inputs = testing::FuzzCorpusInputs();
  ASSERT_GE(inputs.size(), 40u);
  for (std::size_t k = 0; k < inputs.size(); ++k)
    fs::copy_file(inputs[k], Frame(int(k)));
  const testing::ProcessOutcome outcome = RunConverter(dir_ / "frames");
  ExpectCleanExit(outcome);
  ExpectOnlyFramesAndWholeOutputs(dir_ / "frames");
  // The seeds are whole PNGs of every form, so at least those are converted.
  int converted = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k)
    converted += fs::exists(dir_ / "frames" / OutputFrameName(int(k)));
  EXPECT_GE(converted, 40);
  std::printf("[ corpus ] %zu frames, %d converted; exit status %d\n", inputs.size(), converted,
              outcome.status);
}

TEST_F(ConvertHostile, FramesChangedWhileItRuns) {
  constexpr int Count = 300;
  std::vector<Bytes> frames;
  for (int n = 0; n < Count; ++n)
    frames.push_back(testing::EncodePng(testing::NoisePicture(8 + n % 7, 6, 2, 8, n)));
  for (int n = 0; n < Count; ++n)
    testing::WriteFileBytes(Frame(n), frames[std::size_t(n)]);

  std::atomic<bool> stop{false};
  int changes = 0;
  std::thread changer;
  const testing::ProcessOutcome outcome = RunConverter(dir_ / "frames", [&] {
    changer = std::thread([&] {
      std::uint32_t state = 777;
      auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
      };
      do { // at least one change, however soon the program is done
        const int n = 1 + int(next(Count - 1));
        const fs::path name = Frame(n);
        const Bytes& bytes = frames[std::size_t(n)];
        std::error_code ignored;
        switch (next(3)) {
        case 0: fs::resize_file(name, next(std::uint32_t(bytes.size())), ignored); break;
        case 1: {
          const fs::path incoming = dir_ / "frames" / "frame-incoming";
          testing::WriteFileBytes(incoming, frames[next(Count)]);
          fs::rename(incoming, name, ignored);
          break;
        }
        case 2: fs::remove(name, ignored); break;
        }
        std::this_thread::yield();
        testing::WriteFileBytes(name, bytes);
        ++changes;
      } while (!stop.load());
    });
  });
  stop = true;
  if (changer.joinable()) changer.join();
  ExpectCleanExit(outcome);
  ExpectOnlyFramesAndWholeOutputs(dir_ / "frames");
  EXPECT_GT(changes, 0);
  std::printf("[ changes ] %d changes during the run; exit status %d\n", changes, outcome.status);
}

} // namespace
} // namespace vodu::frames
