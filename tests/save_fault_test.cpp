// Saves that fail in the middle of the player's run: a write refused part-way, a full device, a
// folder made read-only, a directory or a read-only file under the output name. In each the
// earlier file of that name survives, no temporary file is left, and the run saves the frames
// after it; also when "Save" was ticked only during the first frame, so the faulty frame is the
// first whose mosaic is rendered.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QCheckBox>

#include "app/controls.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/main_window.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using testing::WriteFileBytes;

constexpr int Frames = 4;
constexpr int FaultyFrame = 1;        // the frame whose save meets the fault
constexpr rlim_t DeviceBytes = 20000; // the "full device": no file may grow past this

enum class Fault {
  None,
  FirstWriteFails, // the sink refuses the frame's first write
  LaterWriteFails, // the sink refuses a write once 64 KiB went through; the file holds some
  FullDevice,      // the file size limit stops the write part-way (EFBIG, as ENOSPC would)
  ReadOnlyFolder,  // the folder is made read-only just before the save, writable after it
  DirectoryTarget, // the output name is a directory with a file in it
  ReadOnlyTarget,  // the output name is a read-only file
};

struct SaveFaultCase {
  const char* what;
  Fault fault;
  bool unprivileged; // permission bits do not stop root: run as an ordinary user
  WriteStatus expected;
  int error; // the system's reason the failure carries; 0 when the sink itself gave up
};

std::string EarlierText(int n) { return "earlier frame " + std::to_string(n); }

// Frame 1 is noise, so its mosaic compresses badly and its file is large; the others are flat
// and small. Frame 3 has another size, so the brick image is made anew after the fault.
testing::Bytes SourceFrame(int n) {
  if (n == FaultyFrame) return testing::EncodePng(testing::NoisePicture(32, 32, 2, 8, 5));
  testing::PngPicture flat = testing::NoisePicture(n == 3 ? 16 : 8, 8, 0, 8);
  for (auto& s : flat.samples)
    s = std::uint16_t(60 * n);
  return testing::EncodePng(flat);
}

// In the faulty frame's save, refuses the first write that comes once failAfter bytes went
// through; SIZE_MAX: none.
struct WriteFault {
  int frame = -1;
  std::size_t failAfter = SIZE_MAX;
  std::size_t passed = 0;
};

// The encoder's bytes on their way into the file's own sink.
class FaultySink final : public platform::ByteSink {
public:
  FaultySink(platform::ByteSink& file, WriteFault& fault) : file_(file), fault_(fault) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (fault_.frame == FaultyFrame && fault_.passed >= fault_.failAfter) return false;
    fault_.passed += size;
    return file_.Write(data, size);
  }

private:
  platform::ByteSink& file_;
  WriteFault& fault_;
};

// A pass that saved nothing, in PlayInChild's answer.
constexpr int NotSaved = -1;

// The player's run in a child process, so that the user, the file size limit and a failing
// write stay there. Returns a status and an error per frame the run reached; a child that could
// not do its part is a failure here. tickedMidRun: the run starts with "Save" clear and a click
// during frame 0 ticks it from frame 1 on.
std::vector<int> PlayInChild(const SaveFaultCase& c, bool tickedMidRun) {
  const std::string reply = testing::RunInChild(c.unprivileged, [&]() -> std::string {
    if (c.fault == Fault::FullDevice) {
      std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing
      const rlimit limit{DeviceBytes, DeviceBytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "child: no file size limit";
    }
    WriteFault writeFault;
    writeFault.failAfter = c.fault == Fault::FirstWriteFails   ? 0
                           : c.fault == Fault::LaterWriteFails ? 64 * 1024
                                                               : SIZE_MAX;
    testing::PlayerRig rig;
    if (!rig.Opened()) return "child: no main window";
    // The program's save with the fault between the encoder and the file.
    rig.save = [&](const std::string& name, const platform::Image& brick) {
      return WriteFrame(name, brick, [&](const platform::Image& image, platform::ByteSink& file) {
        FaultySink sink(file, writeFault);
        return EncodePng(image, sink);
      });
    };
    rig.beforeSave = [&](std::int32_t n) {
      if (tickedMidRun && n == 0)
        QMetaObject::invokeMethod(testing::MainWindowControl<QCheckBox>(app::SaveCheckBox), "click",
                                  Qt::QueuedConnection);
      writeFault.frame = n;
      writeFault.passed = 0;
      if (c.fault == Fault::ReadOnlyFolder && n == FaultyFrame) ::chmod(".", 0555);
      if (c.fault == Fault::ReadOnlyFolder && n == FaultyFrame + 1) ::chmod(".", 0777);
    };
    rig.Play(!tickedMidRun);
    if (rig.FramesLabelText() != rig.ReportOfFrames(std::int32_t(rig.passes.size())))
      return "child: the rate report is not that of the passes";
    std::string out;
    for (const testing::PassRecord& pass : rig.passes) {
      if (!pass.write && tickedMidRun && pass.frame == 0) {
        out += std::to_string(NotSaved) + " 0 ";
        continue;
      }
      if (!pass.write) return "child: a pass saved nothing with the box ticked";
      out +=
          std::to_string(int(pass.write->status)) + " " + std::to_string(pass.write->error) + " ";
    }
    return out;
  });
  EXPECT_NE(reply.rfind("child:", 0), 0u) << reply;
  std::vector<int> results;
  std::istringstream in(reply);
  for (int value = 0; in >> value;)
    results.push_back(value);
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
  // The sources, an earlier file under every output name, and the case's fault. An ordinary
  // user gets the folder and its files, so that the child can work in it and change its mode.
  void Prepare(const SaveFaultCase& c) {
    folder_.reset();
    folder_ = std::make_unique<testing::TempCurrentFolder>();
    ASSERT_TRUE(folder_->Entered());
    for (int n = 0; n < Frames; ++n) {
      ASSERT_TRUE(WriteFileBytes(SourceFrameName(n), SourceFrame(n)));
      ASSERT_TRUE(testing::WriteFileText(OutputFrameName(n), EarlierText(n)));
    }
    if (c.fault == Fault::DirectoryTarget) {
      fs::remove(OutputFrameName(FaultyFrame));
      fs::create_directory(OutputFrameName(FaultyFrame));
      ASSERT_TRUE(
          WriteFileBytes(OutputFrameName(FaultyFrame) + "/inside", testing::Bytes{1, 2, 3}));
    }
    fs::permissions(".", fs::perms::all);
    if (c.unprivileged) {
      ASSERT_TRUE(testing::GiveToUnprivilegedUser("."));
    }
    if (c.fault == Fault::ReadOnlyTarget)
      fs::permissions(OutputFrameName(FaultyFrame), fs::perms::owner_read);
  }

  std::unique_ptr<testing::TempCurrentFolder> folder_;
};

TEST_F(SaveFault, EarlierFileSurvivesAndTheRunGoesOn) {
  const SaveFaultCase cases[] = {
      {"no fault", Fault::None, false, WriteStatus::Written, 0},
      {"first write refused", Fault::FirstWriteFails, false, WriteStatus::WriteFailed, 0},
      {"write refused after 64 KiB", Fault::LaterWriteFails, false, WriteStatus::WriteFailed, 0},
      {"device full", Fault::FullDevice, false, WriteStatus::WriteFailed, EFBIG},
      {"folder made read-only during the run", Fault::ReadOnlyFolder, true,
       WriteStatus::CannotCreate, EACCES},
      {"a directory under the output name", Fault::DirectoryTarget, false,
       WriteStatus::CannotCreate, EISDIR},
      {"a read-only file under the output name", Fault::ReadOnlyTarget, true,
       WriteStatus::CannotCreate, EACCES},
  };
  for (const bool tickedMidRun : {false, true})
    for (const SaveFaultCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (tickedMidRun ? ", ticked during frame 0" : ""));
      Prepare(c);
      const std::set<std::string> before = Entries();
      const std::vector<int> results = PlayInChild(c, tickedMidRun);
      ASSERT_EQ(results.size(), std::size_t(2 * Frames))
          << "the run ends at the first absent frame";
      for (int n = 0; n < Frames; ++n) {
        SCOPED_TRACE(n);
        const int status = results[2 * std::size_t(n)];
        if (tickedMidRun && n == 0) {
          EXPECT_EQ(status, NotSaved);
          EXPECT_EQ(testing::ReadFileText(OutputFrameName(n)), EarlierText(n));
          continue;
        }
        const WriteResult got{WriteStatus(status), results[2 * std::size_t(n) + 1]};
        const WriteResult expected =
            n == FaultyFrame ? WriteResult{c.expected, c.error} : WriteResult{};
        EXPECT_EQ(Describe(got), Describe(expected));
        EXPECT_EQ(got.error, expected.error);
        if (expected.Ok()) ExpectSaved(n);
      }
      EXPECT_EQ(Entries(), before) << "a temporary file was left";
      if (c.fault == Fault::None) {
        // The device limit cuts into the noisy frame and no other.
        EXPECT_GT(fs::file_size(OutputFrameName(FaultyFrame)), 3 * DeviceBytes);
        for (int n = tickedMidRun ? 1 : 0; n < Frames; ++n) {
          if (n == FaultyFrame) continue;
          EXPECT_LT(fs::file_size(OutputFrameName(n)), DeviceBytes / 2);
        }
        // The fault after 64 KiB lies inside the file, not in its last write.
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
