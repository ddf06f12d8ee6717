// vodu-convert inside a memory control group of its own, as in a container with little memory:
// each run either finishes within the limit or is refused before its first frame with
// "not enough memory ...", and the kernel kills nothing in the group. Fails, never skips, where
// no group can be made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clip_fixture.h"
#include "tests/support/footage_run.h"
#include "tests/support/memory_group.h"
#include "tests/support/noise_frame.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// AddressSanitizer's shadow memory, redzones, quarantine and per-thread caches come on top of
// what the program plans with (measured: 1.9 GB in a group for a run whose own peak is 1.0 GB).
// Under it, a run that is to finish gets twice its limit and no quarantine; a refusal, decided
// before the first frame, keeps its own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VODU_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VODU_ADDRESS_SANITIZER)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// The inputs, made once: 2 s of 1080p (50 frames, more than libx264's look-ahead holds), 1 s of
// 1080p for the slower VP9, 2 s of 640 x 360, and a folder of two 1000 x 1000 frames, whose
// mosaics take 1 GB each.
class InAMemoryGroup : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    inputs_ = new TempFolder;
    ASSERT_EQ(WriteTestPattern(*inputs_ / "hd.mp4", 1920, 1080, 25, 2), "");
    ASSERT_EQ(WriteTestPattern(*inputs_ / "hd-short.mp4", 1920, 1080, 10, 1), "");
    ASSERT_EQ(WriteTestPattern(*inputs_ / "small.mp4", 640, 360, 25, 2), "");
    fs::create_directory(*inputs_ / "large");
    for (unsigned k = 0; k < 2; ++k)
      ASSERT_TRUE(
          WriteNoiseFrame(*inputs_ / ("large/frame-000" + std::to_string(k) + ".png"), 1000, k));
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }
  static TempFolder* inputs_;
};
TempFolder* InAMemoryGroup::inputs_ = nullptr;

TEST_F(InAMemoryGroup, FinishesWithinTheLimitOrIsRefusedUpFront) {
  struct Case {
    const char* what;
    std::vector<std::string> args; // IN/ stands for the inputs' folder; the rest is the run's
    std::uint64_t limit;
    int status;
    std::string err; // the start of standard error; empty: none
  };
  const Case cases[] = {
      {"1080p to H.264, whose encoder cannot fit beside a frame",
       {"IN/hd.mp4", "out.mp4"},
       384 * MiB,
       2,
       "vodu-convert: out.mp4: not enough memory for its encoder (libx264 at 1920 x 1072 pixels "
       "with preset medium takes about "},
      {"1080p to H.264 on the encoder threads that fit",
       {"IN/hd.mp4", "out.mp4"},
       640 * MiB,
       0,
       ""},
      {"1080p to VP9", {"IN/hd-short.mp4", "out.webm"}, 768 * MiB, 0, ""},
      {"1080p frame whose mosaic alone cannot fit",
       {"IN/hd.mp4", "out.mp4"},
       64 * MiB,
       2,
       "vodu-convert: IN/hd.mp4: not enough memory for its mosaic"},
      {"1080p to --fast frames", {"--fast", "IN/hd.mp4", "frames/"}, 256 * MiB, 0, ""},
      {"360p to a GIF", {"IN/small.mp4", "out.gif"}, 192 * MiB, 0, ""},
      {"1000 x 1000 frames to --fast frames in bands",
       {"--fast", "IN/large", "frames/"},
       1536 * MiB,
       0,
       ""},
  };
  const std::string in = inputs_->Path() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder work;
    const bool roomForTheSanitizer = UnderAddressSanitizer && c.status == 0;
    const MemoryGroup group(roomForTheSanitizer ? 2 * c.limit : c.limit);
    ASSERT_EQ(group.Problem(), "") << "no memory control group of a test's own can be made here";
    std::vector<std::string> args{"-q"};
    for (const std::string& arg : c.args)
      args.push_back(arg.starts_with("IN/") ? in + arg.substr(3) : arg);
    ProcessOptions options;
    options.cwd = work.Path();
    options.beforeExec = [&group] { return group.Enter(); };
    if (roomForTheSanitizer) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env = {
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                               ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    }
    const ProcessOutcome run = RunProcess(VODU_CONVERT_EXE, args, options);
    EXPECT_EQ(group.OutOfMemoryKills(), 0) << run.err;
    if (!run.exited) {
      ADD_FAILURE() << "ended by signal " << -run.status << "\n" << run.err;
      continue;
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string err = c.err;
    if (err.find("IN/") != std::string::npos) err.replace(err.find("IN/"), 3, in);
    EXPECT_EQ(run.err.substr(0, err.size()), err);
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    const std::vector<std::string> made = FolderNames(work.Path());
    EXPECT_EQ(made.empty(), c.status != 0)
        << "a refused run leaves nothing, a finished one its result";
  }
}

} // namespace
} // namespace vodu::testing
