// The built vodu-convert over hostile folders: every input of the fuzz corpus and a few made
// here as frames, and a folder whose frames another thread cuts, replaces and deletes while the
// program runs. It always exits by itself with a status of its own (0 or 1), the sanitizers it
// may be built with report nothing, no temporary file is left, and every converted file it
// leaves is a whole PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/png_fixture.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Sanitizer reports end the program with this status, distinct from the program's own.
constexpr int SanitizerStatus = 86;
constexpr auto TimeLimit = std::chrono::seconds(120);

// vodu-convert sits at the top of the build tree, one folder above this test program.
fs::path ConverterProgram() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vodu-convert";
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WithExitCode(const char* name) {
  const char* value = std::getenv(name);
  return std::string(value != nullptr ? value : "") +
         ":exitcode=" + std::to_string(SanitizerStatus);
}

struct Outcome {
  bool exited = false; // by itself, within the time limit
  int status = -1;
  std::string errors; // standard error
};

// Runs vodu-convert --quiet -j 4 folder with standard error in a file. A run past the time limit
// is killed and counts as not exited.
Outcome RunConverter(const fs::path& folder, const std::function<void()>& whileRunning = {}) {
  const fs::path errors = folder.parent_path() / (folder.filename().string() + ".stderr");
  const std::string asan = WithExitCode("ASAN_OPTIONS");
  const std::string ubsan = WithExitCode("UBSAN_OPTIONS");
  const std::string program = ConverterProgram().string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) _exit(127);
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--quiet", "-j", "4", folder.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome outcome;
  if (child < 0) return outcome;
  if (whileRunning) whileRunning();
  const auto deadline = std::chrono::steady_clock::now() + TimeLimit;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return outcome;
  }
  outcome.exited = WIFEXITED(status);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  const Bytes text = ReadBytes(errors);
  outcome.errors.assign(text.begin(), text.end());
  fs::remove(errors);
  return outcome;
}

void ExpectCleanExit(const Outcome& outcome) {
  ASSERT_TRUE(outcome.exited) << "killed, by a signal or after " << TimeLimit.count() << " s";
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << "status " << outcome.status;
  EXPECT_EQ(outcome.errors.find("Sanitizer"), std::string::npos) << outcome.errors;
  EXPECT_EQ(outcome.errors.find("runtime error"), std::string::npos) << outcome.errors;
}

// Only source frames and whole converted frames: no temporary file, no half-written PNG.
void ExpectOnlyFramesAndWholeOutputs(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(name.rfind("frame-", 0), 0u) << "left behind: " << name;
    if (name.rfind("frame-vodu-", 0) != 0) continue;
    platform::Image image;
    EXPECT_EQ(ReadPng(ReadBytes(entry.path()), image), ReadResult::Decoded) << name;
  }
}

class ConvertHostile : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(ConverterProgram())) GTEST_SKIP() << "no vodu-convert in this build";
    dir_ = fs::temp_directory_path() / ("vodu-convert-hostile-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "frames");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path Frame(int n) const { return dir_ / "frames" / SourceFrameName(n); }

  fs::path dir_;
};

TEST_F(ConvertHostile, FuzzCorpusAsFrames) {
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(corpus))
    if (entry.is_regular_file() && entry.file_size() > 0) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 40u);
  for (std::size_t k = 0; k < inputs.size(); ++k)
    fs::copy_file(inputs[k], Frame(int(k)));
  const Outcome outcome = RunConverter(dir_ / "frames");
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
    WriteFile(Frame(n), frames[std::size_t(n)]);

  std::atomic<bool> stop{false};
  int changes = 0;
  std::thread changer;
  const Outcome outcome = RunConverter(dir_ / "frames", [&] {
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
          WriteFile(incoming, frames[next(Count)]);
          fs::rename(incoming, name, ignored);
          break;
        }
        case 2: fs::remove(name, ignored); break;
        }
        std::this_thread::yield();
        WriteFile(name, bytes);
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
