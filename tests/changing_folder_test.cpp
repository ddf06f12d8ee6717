// A frame folder that changes under the player's runs: frames deleted, replaced or cut short
// between the probe and the load, and another thread changing the files while runs go over them.
// Nothing crashes, every pass ends with a usable picture or the last one kept, and a run ends at
// the first absent frame; with "Save" ticked or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"
#include "tests/support/shown_picture.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PlayerRig;

using testing::WriteFileBytes;

// Frame n: n + 4 pixels wide, 6 high, so every frame gives a brick image of its own size.
Bytes Frame(int n, std::uint32_t seed = 1) {
  return testing::EncodePng(testing::NoisePicture(n + 4, 6, 2, 8, seed + std::uint32_t(n)));
}

// Writes bytes over the start of the file called name and cuts it to their length; the file is
// never empty meanwhile, so it never counts as absent.
void OverwriteInPlace(const std::string& name, const Bytes& bytes) {
  std::fstream(name, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::error_code ignored;
  fs::resize_file(name, bytes.size(), ignored);
}

// Every test, and every row of a table, works in a fresh current folder.
class ChangingFolder : public ::testing::Test {
protected:
  void SetUp() override { Refresh(); }
  void Refresh() {
    folder_.reset();
    folder_ = std::make_unique<testing::TempCurrentFolder>();
    ASSERT_TRUE(folder_->Entered());
  }
  void WriteFrames(int count) {
    for (int n = 0; n < count; ++n)
      ASSERT_TRUE(WriteFileBytes(SourceFrameName(n), Frame(n)));
  }

  std::unique_ptr<testing::TempCurrentFolder> folder_;
};

// A change made to frame Changed after the probe found it, before it is loaded.
struct ChangeCase {
  const char* what;
  void (*change)(const std::string& name);
  int sourceOfFrame; // the frame whose size the source image has after the load (-1: empty)
  int mosaicOfFrame; // the frame whose size the shown and saved mosaic has
  int pictureOf;     // the frame number whose file, as the run left it, the picture shows
  std::size_t steps; // frames the run goes through
};

// Frame n is n + 4 pixels wide.
int WidthOf(int frame) { return frame < 0 ? 0 : frame + 4; }

constexpr int Frames = 5;
constexpr int Changed = 2;

TEST_F(ChangingFolder, FrameChangedAfterTheProbe) {
  const ChangeCase cases[] = {
      {"untouched", [](const std::string&) {}, Changed, Changed, Changed, Frames},
      // The previous frame stays in the source image and is shown and saved again.
      {"deleted", [](const std::string& name) { fs::remove(name); }, Changed - 1, Changed - 1,
       Changed - 1, Frames},
      // An empty file is no PNG: the source is empty, the picture stays that of the last frame.
      {"truncated to nothing", [](const std::string& name) { fs::resize_file(name, 0); }, -1,
       Changed - 1, Changed - 1, Frames},
      {"cut inside the image data",
       [](const std::string& name) { fs::resize_file(name, fs::file_size(name) - 40); }, Changed,
       Changed, Changed, Frames},
      {"cut inside the header", [](const std::string& name) { fs::resize_file(name, 20); }, -1,
       Changed - 1, Changed - 1, Frames},
      {"replaced by a larger frame",
       [](const std::string& name) {
         WriteFileBytes("replacement", Frame(10, 99));
         fs::rename("replacement", name);
       },
       10, 10, Changed, Frames},
      {"replaced by a directory",
       [](const std::string& name) {
         fs::remove(name);
         fs::create_directory(name);
       },
       Changed - 1, Changed - 1, Changed - 1, Frames},
      // The probe of the next frame ends the run although later frames are there.
      {"next frame deleted", [](const std::string&) { fs::remove(SourceFrameName(Changed + 1)); },
       Changed, Changed, Changed, Changed + 1},
  };
  for (const bool save : {true, false})
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (save ? ", saving" : ", not saving"));
      Refresh();
      WriteFrames(Frames);
      PlayerRig rig;
      ASSERT_TRUE(rig.Opened());
      rig.recordPictures = true;
      rig.beforeLoad = [&](std::int32_t n) {
        if (n == Changed) c.change(SourceFrameName(n));
      };
      rig.Play(save);
      ASSERT_EQ(rig.passes.size(), c.steps);
      EXPECT_EQ(rig.FramesLabelText(), rig.ReportOfFrames(std::int32_t(c.steps)));
      const testing::PassRecord& pass = rig.passes[Changed];
      EXPECT_EQ(pass.sourceWidth, WidthOf(c.sourceOfFrame));
      EXPECT_EQ(pass.sourceHeight, c.sourceOfFrame < 0 ? 0 : 6);
      EXPECT_EQ(pass.mosaicWidth, 16 * WidthOf(c.mosaicOfFrame));
      const QImage expected =
          testing::PictureOfFrameFile(SourceFrameName(c.pictureOf), pass.shown.size());
      ASSERT_FALSE(expected.isNull());
      EXPECT_TRUE(pass.shown == expected) << "the picture shown is not that frame's";
      if (save) {
        ASSERT_TRUE(pass.write.has_value());
        EXPECT_EQ(*pass.write, WriteStatus::Written) << Describe(*pass.write);
        platform::Image saved;
        ASSERT_EQ(ReadFrame(OutputFrameName(Changed), saved).result, ReadResult::Decoded);
        EXPECT_EQ(saved.Width(), 16 * WidthOf(c.mosaicOfFrame));
      } else {
        EXPECT_FALSE(fs::exists(OutputFrameName(Changed)));
      }
      // The run goes on: every later frame it reached is loaded, converted, shown and saved (or
      // not) as usual; without a save no mosaic is rendered.
      for (std::size_t n = Changed + 1; n < rig.passes.size(); ++n) {
        const testing::PassRecord& later = rig.passes[n];
        EXPECT_EQ(later.sourceWidth, WidthOf(int(n))) << n;
        EXPECT_EQ(later.mosaicWidth, 16 * WidthOf(int(n))) << n;
        EXPECT_TRUE(later.shown ==
                    testing::PictureOfFrameFile(SourceFrameName(int(n)), later.shown.size()))
            << n;
      }
      for (const testing::PassRecord& p : rig.passes) {
        EXPECT_EQ(p.write.has_value(), save) << p.frame;
        if (p.write) {
          EXPECT_EQ(*p.write, WriteStatus::Written) << p.frame;
        }
        if (!save) {
          EXPECT_EQ(p.brickBytes, 0u) << p.frame;
        }
      }
    }
}

// Another thread cuts, replaces, rewrites in place and deletes-then-restores frames while runs go
// over the folder. Only a deletion (and the empty new file that follows it) makes a frame absent,
// so a run may end early only at a frame that was deleted at some moment; every frame it reached
// leaves a mosaic of the source it holds, or the last one, and never a failed write.
TEST_F(ChangingFolder, FilesChangedByAnotherThreadDuringRuns) {
  constexpr int Count = 24;
  WriteFrames(Count);
  std::vector<Bytes> frames;
  for (int n = 0; n < Count; ++n)
    frames.push_back(Frame(n));

  std::atomic<bool> stop{false};
  std::mutex deletedLock;
  std::set<int> everDeleted;
  std::atomic<int> changes{0};
  std::thread changer([&] {
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t bound) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % bound;
    };
    while (!stop.load()) {
      const int n = 1 + int(next(Count - 1));
      const std::string name = SourceFrameName(n);
      const Bytes& bytes = frames[std::size_t(n)];
      std::error_code ignored;
      switch (next(4)) {
      case 0: // cut short in place (never to nothing), then written whole again
        fs::resize_file(name, 1 + next(std::uint32_t(bytes.size() - 1)), ignored);
        std::this_thread::yield();
        OverwriteInPlace(name, bytes);
        break;
      case 1: // replaced by rename with another frame's picture, then restored
        WriteFileBytes("incoming", frames[std::size_t(next(Count))]);
        fs::rename("incoming", name, ignored);
        std::this_thread::yield();
        WriteFileBytes("incoming", bytes);
        fs::rename("incoming", name, ignored);
        break;
      case 2: // another frame's picture written over it in place, then its own again
        OverwriteInPlace(name, frames[std::size_t(next(Count))]);
        std::this_thread::yield();
        OverwriteInPlace(name, bytes);
        break;
      case 3: // deleted for a moment
      {
        std::lock_guard<std::mutex> guard(deletedLock);
        everDeleted.insert(n);
      }
        fs::remove(name, ignored);
        std::this_thread::yield();
        WriteFileBytes(name, bytes);
        break;
      }
      ++changes;
    }
  });

  PlayerRig rig;
  ASSERT_TRUE(rig.Opened());
  int runs = 0;
  std::size_t earlyEnds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until || runs < 3) {
    const bool save = runs % 2 == 0; // saving makes the runs slower, so the changes fall elsewhere
    rig.Play(save);
    ++runs;
    const std::size_t reached = rig.passes.size();
    ASSERT_GE(reached, 1u) << "frame 0 is never changed";
    ASSERT_LE(reached, std::size_t(Count));
    EXPECT_EQ(rig.FramesLabelText(), rig.ReportOfFrames(std::int32_t(reached)));
    if (reached < std::size_t(Count)) {
      ++earlyEnds;
      std::lock_guard<std::mutex> guard(deletedLock);
      EXPECT_TRUE(everDeleted.count(int(reached)))
          << "the run ended at frame " << reached << ", which was never absent";
    }
    int held = 16 * 4; // the width of the picture's mosaic: frame 0 is never changed
    for (const testing::PassRecord& pass : rig.passes) {
      // A frame that loaded is converted; one that did not keeps the picture before it. Without
      // a save no mosaic is rendered.
      if (pass.sourceWidth > 0) held = 16 * pass.sourceWidth;
      EXPECT_EQ(pass.mosaicWidth, held) << pass.frame;
      EXPECT_EQ(pass.write.has_value(), save) << pass.frame;
      if (!save) {
        EXPECT_EQ(pass.brickBytes, 0u) << pass.frame;
      }
      if (pass.write) {
        EXPECT_NE(*pass.write, WriteStatus::WriteFailed);
      }
    }
  }
  stop = true;
  changer.join();
  EXPECT_GT(changes.load(), 10);
  std::printf("[ changes ] %d runs, %zu ended early, %d changes\n", runs, earlyEnds,
              changes.load());
}

} // namespace
} // namespace vodu::frames
