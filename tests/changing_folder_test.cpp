// A frame folder that changes under a run: frames deleted, replaced or cut short between the
// probe and the load, and another thread changing the files while runs go over them. Nothing
// crashes, every step ends in one of its results, and a run ends at the first absent frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frames/frame_names.h"
#include "tests/support/frame_run.h"
#include "tests/support/png_fixture.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using mosaic::RenderResult;
using testing::Bytes;
using testing::FrameEngine;
using testing::FrameRunHooks;

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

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

class ChangingFolder : public ::testing::Test {
protected:
  void SetUp() override {
    if (!FrameEngine().Paints()) GTEST_SKIP() << "the renderer paints no mosaic yet";
    saved_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("vodu-changing-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  void WriteFrames(int count) {
    for (int n = 0; n < count; ++n)
      WriteFile(SourceFrameName(n), Frame(n));
  }

  fs::path saved_, dir_;
};

// A change made to frame Changed after the probe found it, before it is loaded.
struct ChangeCase {
  const char* what;
  void (*change)(const std::string& name);
  ReadResult read;       // of frame Changed
  RenderResult render;   // of frame Changed
  int brickWidthOfFrame; // the frame whose size the saved mosaic has (-1: none saved)
  std::size_t steps;     // frames the run goes through
};

constexpr int Frames = 5;
constexpr int Changed = 2;

TEST_F(ChangingFolder, FrameChangedAfterTheProbe) {
  const ChangeCase cases[] = {
      {"untouched", [](const std::string&) {}, ReadResult::Decoded, RenderResult::Rendered, Changed,
       Frames},
      // The previous frame stays in the source image and is shown and saved again.
      {"deleted", [](const std::string& name) { fs::remove(name); }, ReadResult::Unreadable,
       RenderResult::Rendered, Changed - 1, Frames},
      // An empty file is no PNG: the source is empty, the brick image keeps the last mosaic.
      {"truncated to nothing", [](const std::string& name) { fs::resize_file(name, 0); },
       ReadResult::NotPng, RenderResult::NoFrame, Changed - 1, Frames},
      {"cut inside the image data",
       [](const std::string& name) { fs::resize_file(name, fs::file_size(name) - 40); },
       ReadResult::DecodedPartly, RenderResult::Rendered, Changed, Frames},
      {"cut inside the header", [](const std::string& name) { fs::resize_file(name, 20); },
       ReadResult::BadHeader, RenderResult::NoFrame, Changed - 1, Frames},
      {"replaced by a larger frame",
       [](const std::string& name) {
         WriteFile("replacement", Frame(10, 99));
         fs::rename("replacement", name);
       },
       ReadResult::Decoded, RenderResult::Rendered, 10, Frames},
      {"replaced by a directory",
       [](const std::string& name) {
         fs::remove(name);
         fs::create_directory(name);
       },
       ReadResult::Unreadable, RenderResult::Rendered, Changed - 1, Frames},
      // The probe of the next frame ends the run although later frames are there.
      {"next frame deleted", [](const std::string&) { fs::remove(SourceFrameName(Changed + 1)); },
       ReadResult::Decoded, RenderResult::Rendered, Changed, Changed + 1},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteFrames(Frames);
    FrameEngine engine;
    FrameRunHooks hooks;
    hooks.beforeLoad = [&](std::int32_t n) {
      if (n == Changed) c.change(SourceFrameName(n));
    };
    const testing::FrameRun run = engine.Run(hooks);
    ASSERT_EQ(run.steps.size(), c.steps);
    const testing::FrameStep& step = run.steps[Changed];
    EXPECT_EQ(step.read, c.read) << Describe(step.read);
    EXPECT_EQ(int(step.render), int(c.render));
    EXPECT_EQ(step.write, WriteStatus::Written) << Describe(step.write);
    platform::Image saved;
    ASSERT_EQ(ReadFrame(OutputFrameName(Changed), saved).result, ReadResult::Decoded);
    EXPECT_EQ(saved.Width(), 16 * (c.brickWidthOfFrame + 4));
    // The run goes on: every later frame it reached is loaded and saved as usual.
    for (std::size_t n = Changed + 1; n < run.steps.size(); ++n) {
      EXPECT_EQ(run.steps[n].read, ReadResult::Decoded) << n;
      EXPECT_EQ(run.steps[n].write, WriteStatus::Written) << n;
    }
  }
}

// Another thread cuts, replaces, rewrites in place and deletes-then-restores frames while runs go
// over the folder. Only a deletion (and the empty new file that follows it) makes a frame absent,
// so a run may end early only at a frame that was deleted at some moment; every frame it reached
// ends in one of the results.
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
        WriteFile("incoming", frames[std::size_t(next(Count))]);
        fs::rename("incoming", name, ignored);
        std::this_thread::yield();
        WriteFile("incoming", bytes);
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
        WriteFile(name, bytes);
        break;
      }
      ++changes;
    }
  });

  FrameEngine engine;
  int runs = 0;
  std::size_t earlyEnds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until || runs < 3) {
    FrameRunHooks hooks;
    hooks.maxFrames = Count + 1;
    hooks.save = runs % 2 == 0; // saving makes the runs slower, so the changes fall elsewhere
    const testing::FrameRun run = engine.Run(hooks);
    ++runs;
    ASSERT_GE(run.steps.size(), 1u) << "frame 0 is never changed";
    ASSERT_LE(run.steps.size(), std::size_t(Count));
    if (run.steps.size() < std::size_t(Count)) {
      ++earlyEnds;
      std::lock_guard<std::mutex> guard(deletedLock);
      EXPECT_TRUE(everDeleted.count(int(run.steps.size())))
          << "the run ended at frame " << run.steps.size() << ", which was never absent";
    }
    for (const testing::FrameStep& step : run.steps) {
      if (Succeeded(step.read)) {
        EXPECT_EQ(int(step.render), int(RenderResult::Rendered));
      }
      if (hooks.save) {
        EXPECT_NE(step.write, WriteStatus::WriteFailed);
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
