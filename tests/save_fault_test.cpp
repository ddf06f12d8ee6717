// Saves that fail in the middle of a run: a write refused part-way, a full device, a folder made
// read-only, a directory or a read-only file under the output name. In each the earlier file of
// that name survives, no temporary file is left, and the run saves the frames after it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frames/frame_names.h"
#include "tests/support/frame_run.h"
#include "tests/support/png_chunks.h"
#include "tests/support/png_fixture.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using testing::FrameEngine;
using testing::FrameRunHooks;

constexpr int Frames = 4;
constexpr int FaultyFrame = 1;        // the frame whose save meets the fault
constexpr rlim_t DeviceBytes = 20000; // the "full device": no file may grow past this
constexpr uid_t UnprivilegedUser = 65534;

enum class Fault {
  None,
  FirstWriteFails,  // the seam refuses the frame's first write
  SecondWriteFails, // the seam refuses its second write, after 64 KiB reached the file
  FullDevice,       // the file size limit stops the write part-way (EFBIG, as ENOSPC would)
  ReadOnlyFolder,   // the folder is made read-only just before the save, writable after it
  DirectoryTarget,  // the output name is a directory with a file in it
  ReadOnlyTarget,   // the output name is a read-only file
};

struct SaveFaultCase {
  const char* what;
  Fault fault;
  bool unprivileged; // permission bits do not stop root: run as an ordinary user
  WriteResult expected;
};

std::string EarlierText(int n) { return "earlier frame " + std::to_string(n); }

void WriteFile(const std::string& path, const testing::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Frame 1 is noise, so its mosaic compresses badly and its file is large; the others are flat
// and small. Frame 3 has another size, so the brick image is made anew after the fault.
testing::Bytes SourceFrame(int n) {
  if (n == FaultyFrame) return testing::EncodePng(testing::NoisePicture(32, 32, 2, 8, 5));
  testing::PngPicture flat = testing::NoisePicture(n == 3 ? 16 : 8, 8, 0, 8);
  for (auto& s : flat.samples)
    s = std::uint16_t(60 * n);
  return testing::EncodePng(flat);
}

// Fails the write-th write (from 1) of the faulty frame's save.
struct WriteFault {
  int frame = -1;
  int failAt = 0;
  int writes = 0;
};

bool FaultyWrite(void* context, int fd, const std::uint8_t* data, std::size_t size) {
  auto& fault = *static_cast<WriteFault*>(context);
  if (fault.frame == FaultyFrame && ++fault.writes == fault.failAt) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// What the child reports: one result per frame, or a refusal to run.
constexpr int CannotDropRights = 100;

// The run in a child process, so that the user, the file size limit and a failing write stay
// there. Returns the write results, or empty when the child could not drop root's rights.
std::vector<int> RunInChild(const SaveFaultCase& c) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (c.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedUser) != 0 ||
         ::setuid(UnprivilegedUser) != 0))
      _exit(CannotDropRights);
    if (c.fault == Fault::FullDevice) {
      std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing
      const rlimit limit{DeviceBytes, DeviceBytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(101);
    }
    WriteFault writeFault;
    writeFault.failAt = c.fault == Fault::FirstWriteFails    ? 1
                        : c.fault == Fault::SecondWriteFails ? 2
                                                             : 0;
    FrameRunHooks hooks;
    hooks.output = {FaultyWrite, &writeFault};
    hooks.beforeSave = [&](std::int32_t n) {
      writeFault.frame = n;
      if (c.fault == Fault::ReadOnlyFolder && n == FaultyFrame) ::chmod(".", 0555);
      if (c.fault == Fault::ReadOnlyFolder && n == FaultyFrame + 1) ::chmod(".", 0777);
    };
    FrameEngine engine;
    const testing::FrameRun run = engine.Run(hooks);
    std::vector<int> results;
    for (const auto& step : run.steps)
      results.push_back(int(step.write));
    const auto bytes = std::streamsize(results.size() * sizeof(int));
    _exit(::write(pipeFds[1], results.data(), std::size_t(bytes)) == bytes ? 0 : 102);
  }
  ::close(pipeFds[1]);
  std::vector<int> results(Frames + 1);
  const ssize_t got = ::read(pipeFds[0], results.data(), results.size() * sizeof(int));
  ::close(pipeFds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDropRights) return {};
  EXPECT_EQ(WEXITSTATUS(status), 0);
  results.resize(got > 0 ? std::size_t(got) / sizeof(int) : 0);
  return results;
}

std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// A saved frame: a PNG that decodes to the mosaic of the source frame's size.
void ExpectSaved(int n) {
  SCOPED_TRACE(OutputFrameName(n));
  platform::Image source, saved;
  ASSERT_EQ(ReadFrame(SourceFrameName(n), source).result, ReadResult::Decoded);
  ASSERT_EQ(ReadFrame(OutputFrameName(n), saved).result, ReadResult::Decoded);
  EXPECT_EQ(saved.Width(), 16 * source.Width());
  EXPECT_EQ(saved.Height(), 16 * source.Height());
}

class SaveFault : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("vodu-save-fault-" + std::to_string(::getpid()));
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::all, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_);
  }

  // The sources, an earlier file under every output name, and the case's fault. An ordinary
  // user gets the folder and its files, so that the child can work in it and change its mode.
  void Prepare(const SaveFaultCase& c) {
    TearDown();
    SetUp();
    for (int n = 0; n < Frames; ++n) {
      WriteFile(SourceFrameName(n), SourceFrame(n));
      const std::string text = EarlierText(n);
      WriteFile(OutputFrameName(n), testing::Bytes(text.begin(), text.end()));
    }
    if (c.fault == Fault::DirectoryTarget) {
      fs::remove(OutputFrameName(FaultyFrame));
      fs::create_directory(OutputFrameName(FaultyFrame));
      WriteFile(OutputFrameName(FaultyFrame) + "/inside", {1, 2, 3});
    }
    fs::permissions(".", fs::perms::all);
    if (c.unprivileged && ::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator("."))
        ASSERT_EQ(::lchown(entry.path().c_str(), UnprivilegedUser, UnprivilegedUser), 0);
      ASSERT_EQ(::chown(".", UnprivilegedUser, UnprivilegedUser), 0);
    }
    if (c.fault == Fault::ReadOnlyTarget)
      fs::permissions(OutputFrameName(FaultyFrame), fs::perms::owner_read);
  }

  fs::path saved_, dir_;
};

TEST_F(SaveFault, EarlierFileSurvivesAndTheRunGoesOn) {
  if (!FrameEngine().Paints()) GTEST_SKIP() << "the renderer paints no mosaic yet";
  const SaveFaultCase cases[] = {
      {"no fault", Fault::None, false, WriteResult::Written},
      {"first write refused", Fault::FirstWriteFails, false, WriteResult::WriteFailed},
      {"second write refused", Fault::SecondWriteFails, false, WriteResult::WriteFailed},
      {"device full", Fault::FullDevice, false, WriteResult::WriteFailed},
      {"folder made read-only during the run", Fault::ReadOnlyFolder, true,
       WriteResult::CannotCreate},
      {"a directory under the output name", Fault::DirectoryTarget, false,
       WriteResult::CannotCreate},
      {"a read-only file under the output name", Fault::ReadOnlyTarget, true,
       WriteResult::CannotCreate},
  };
  for (const SaveFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c);
    const std::set<std::string> before = Entries();
    const std::vector<int> results = RunInChild(c);
    if (results.empty() && c.unprivileged) {
      ADD_FAILURE() << "cannot drop root's rights here";
      continue;
    }
    ASSERT_EQ(results.size(), std::size_t(Frames)) << "the run ends at the first absent frame";
    for (int n = 0; n < Frames; ++n) {
      SCOPED_TRACE(n);
      const WriteResult expected = n == FaultyFrame ? c.expected : WriteResult::Written;
      EXPECT_EQ(results[std::size_t(n)], int(expected)) << Describe(WriteResult(results[n]));
      if (expected == WriteResult::Written) ExpectSaved(n);
    }
    EXPECT_EQ(Entries(), before) << "a temporary file was left";
    if (c.fault == Fault::None) {
      // The device limit cuts into the noisy frame and no other.
      EXPECT_GT(fs::file_size(OutputFrameName(FaultyFrame)), 3 * DeviceBytes);
      for (int n = 0; n < Frames; ++n) {
        if (n == FaultyFrame) continue;
        EXPECT_LT(fs::file_size(OutputFrameName(n)), DeviceBytes / 2);
      }
      // The second write carries more than the first 64 KiB.
      EXPECT_GT(fs::file_size(OutputFrameName(FaultyFrame)), 64u * 1024);
    } else if (c.fault == Fault::DirectoryTarget) {
      EXPECT_TRUE(fs::is_directory(OutputFrameName(FaultyFrame)));
      EXPECT_EQ(testing::ReadFileBytes(OutputFrameName(FaultyFrame) + "/inside"),
                (std::vector<std::uint8_t>{1, 2, 3}));
    } else {
      const auto kept = testing::ReadFileBytes(OutputFrameName(FaultyFrame));
      EXPECT_EQ(std::string(kept.begin(), kept.end()), EarlierText(FaultyFrame));
    }
  }
}

} // namespace
} // namespace vodu::frames
