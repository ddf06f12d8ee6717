// vodu-convert run as the built program on footage made here: what a user sees. A clip becomes
// a movie, a GIF or a frame folder with exit status 0; input that is no video, a cut-off mp4,
// a clip without a video stream and a folder that refuses the output exit with 2 and one line
// "vodu-convert: FILE: reason", leaving nothing under the output name; damage in a clip is a
// warning line and the run succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace vodu::convert {
namespace {

namespace fs = std::filesystem;
using testing::ClipPlan;
using testing::TempFolder;

ClipPlan SmallClip(const char* format = "matroska", const char* video = "ffv1",
                   const char* audio = "aac") {
  ClipPlan plan;
  plan.format = format;
  plan.videoCodec = video;
  plan.audioCodec = audio;
  plan.frames = 5;
  return plan;
}

struct CliCase {
  const char* what;
  std::function<bool(const TempFolder&)> setup; // makes clip.* and whatever else is needed
  std::vector<std::string> args;                // relative to the folder, which is the cwd
  bool unprivileged;
  int status;
  std::string err; // standard error exactly, or its start when errIsPrefix
  bool errIsPrefix;
  std::vector<std::string> made; // names in the folder afterwards besides the setup's
  int frames;                    // video packets in made[0] when it is a movie; -1 not checked
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.what; }

bool Clip(const TempFolder& folder) {
  return testing::WriteClip(folder / "clip.mkv", SmallClip()).empty();
}

class FootageCommand : public ::testing::TestWithParam<CliCase> {};

TEST_P(FootageCommand, StatusMessageAndFiles) {
  const CliCase& c = GetParam();
  TempFolder folder;
  ASSERT_TRUE(c.setup(folder));
  const std::vector<std::string> before = testing::FolderNames(folder.Path());
  if (c.unprivileged) {
    ASSERT_TRUE(testing::GiveToUnprivilegedUser(folder.Path()));
  }

  testing::ProcessOptions options;
  options.cwd = folder.Path();
  options.unprivileged = c.unprivileged;
  std::vector<std::string> args = c.args;
  args.push_back("--quiet");
  const testing::ProcessOutcome run = testing::RunProcess(VODU_CONVERT_EXE, args, options);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.errIsPrefix) {
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  } else {
    EXPECT_EQ(run.err, c.err);
  }

  std::vector<std::string> expected = before;
  expected.insert(expected.end(), c.made.begin(), c.made.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::FolderNames(folder.Path()), expected);
  if (c.frames >= 0) {
    EXPECT_EQ(testing::ProbeClip(folder / c.made.at(0)).videoPackets, c.frames);
  }
}

bool TextNamedMp4(const TempFolder& folder) {
  return testing::WriteFileText(folder / "clip.mp4", "this is not a video\n");
}

bool CutMp4(const TempFolder& folder) {
  if (!testing::WriteClip(folder / "clip.mp4", SmallClip("mp4", "libx264")).empty()) return false;
  fs::resize_file(folder / "clip.mp4", fs::file_size(folder / "clip.mp4") / 2);
  return true;
}

bool AudioOnly(const TempFolder& folder) {
  return testing::WriteClip(folder / "clip.mkv", SmallClip("matroska", nullptr)).empty();
}

bool ClipAndLockedFolder(const TempFolder& folder) {
  return Clip(folder) && ::mkdir((folder / "locked").c_str(), 0555) == 0;
}

bool ScrambledClip(const TempFolder& folder) {
  if (!Clip(folder)) return false;
  const std::vector<testing::PacketSpan> spans = testing::VideoPackets(folder / "clip.mkv");
  if (spans.size() < 3) return false;
  std::fstream file(folder / "clip.mkv", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(spans[2].offset + spans[2].size / 2);
  for (int k = 0; k < 16; ++k)
    file.put(char(0x5A ^ k));
  return bool(file);
}

// A still whose header promises 64 x 48 pixels and whose image data holds none: its one frame
// is lost in the decoder.
bool StillWithoutRows(const TempFolder& folder) {
  const std::uint8_t emptyZlibStream[] = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  testing::Bytes png(testing::PngSignature.begin(), testing::PngSignature.end());
  for (const testing::Bytes& chunk :
       {testing::MakeChunk("IHDR", testing::IhdrData(64, 48, 8, 2)),
        testing::MakeChunk("IDAT", emptyZlibStream), testing::MakeChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return testing::WriteFileBytes(folder / "clip.png", png);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FootageCommand,
    ::testing::Values(
        CliCase{"clip_to_mp4", Clip, {"clip.mkv", "out.mp4"}, false, 0, "", false, {"out.mp4"}, 5},
        CliCase{
            "clip_to_webm", Clip, {"clip.mkv", "out.webm"}, false, 0, "", false, {"out.webm"}, 5},
        CliCase{
            "clip_beside_itself", Clip, {"clip.mkv"}, false, 0, "", false, {"clip-vodu.mkv"}, 5},
        CliCase{"clip_to_gif_at_a_lower_cap",
                Clip,
                {"clip.mkv", "out.gif", "--gif-fps", "5"},
                false,
                0,
                "",
                false,
                {"out.gif"},
                3},
        CliCase{"clip_to_frames",
                Clip,
                {"clip.mkv", "frames/", "--bricks", "2"},
                false,
                0,
                "",
                false,
                {"frames"},
                -1},
        CliCase{"text_named_mp4",
                TextNamedMp4,
                {"clip.mp4", "out.mp4"},
                false,
                2,
                "vodu-convert: clip.mp4: Invalid data found when processing input",
                true,
                {},
                -1},
        CliCase{"cut_off_mp4",
                CutMp4,
                {"clip.mp4", "out.mp4"},
                false,
                2,
                "vodu-convert: clip.mp4: Invalid data found when processing input (moov atom "
                "not found)\n",
                false,
                {},
                -1},
        CliCase{"no_video_stream",
                AudioOnly,
                {"clip.mkv", "out.mp4"},
                false,
                2,
                "vodu-convert: clip.mkv: no video stream\n",
                false,
                {},
                -1},
        CliCase{"no_video_stream_to_frames",
                AudioOnly,
                {"clip.mkv", "frames/"},
                false,
                2,
                "vodu-convert: clip.mkv: no video stream\n",
                false,
                {},
                -1},
        CliCase{"still_without_rows_tells_why",
                StillWithoutRows,
                {"clip.png", "out.mp4"},
                false,
                2,
                "vodu-convert: clip.png: warning: damaged frame skipped (IEND without all image)\n"
                "vodu-convert: clip.png: no frame could be converted\n",
                false,
                {},
                -1},
        CliCase{"unknown_output_extension",
                Clip,
                {"clip.mkv", "out.avi"},
                false,
                2,
                "vodu-convert: out.avi: unknown output extension '.avi'",
                true,
                {},
                -1},
        // libx264 takes frames up to 16384 pixels across: 1025 bricks are refused before any
        // work, with the limit.
        CliCase{"mosaic_wider_than_the_encoder_takes",
                Clip,
                {"clip.mkv", "out.mp4", "--bricks", "1025x2"},
                false,
                2,
                "vodu-convert: out.mp4: a mosaic of 1025 x 2 bricks is too large for libx264 (at "
                "most 1024 on a side)\n",
                false,
                {},
                -1},
        CliCase{"locked_output_folder",
                ClipAndLockedFolder,
                {"clip.mkv", "locked/out.mp4"},
                true,
                2,
                "vodu-convert: locked/out.mp4: the file cannot be created: Permission "
                "denied\n",
                false,
                {},
                -1},
        CliCase{"damaged_frame_is_a_warning",
                ScrambledClip,
                {"clip.mkv", "out.mp4"},
                false,
                0,
                // Frame 2 at 10 frames a second, after the 21 ms the muxer shifted every stream
                // by for the AAC encoder's priming; the FFV1 decoder tells its CRC check.
                "vodu-convert: clip.mkv: warning: damaged frame at 0:00.221 converted as decoded "
                "(slice CRC mismatch",
                true,
                {"out.mp4"},
                5}),
    [](const auto& info) { return std::string(info.param.what); });

// A run killed outright leaves its movie's hidden temporary file, unlocked. The next run for
// that name removes it; a live writer's file (locked) and another name's stay.
TEST(FootageLeftovers, NextRunRemovesWhatAKilledRunLeft) {
  TempFolder folder;
  ASSERT_TRUE(Clip(folder));
  const std::string stale = ".out.mp4.k1LLed", live = ".out.mp4.L1ve00",
                    other = ".other.mp4.k1LLed";
  for (const std::string& name : {stale, live, other})
    ASSERT_TRUE(testing::WriteFileText(folder / name, "the start of a movie"));
  const int held = ::open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  testing::ProcessOptions options;
  options.cwd = folder.Path();
  const testing::ProcessOutcome run = testing::RunProcess(
      VODU_CONVERT_EXE, {"clip.mkv", "out.mp4", "--bricks", "8", "--quiet"}, options);
  ::close(held);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected{"clip.mkv", "out.mp4", live, other};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::FolderNames(folder.Path()), expected);
}

// A GIF's two passes hold a frame or two at a time, whatever the length: the peak memory of a
// run over 150 frames stays within a few frames of one over 10, where holding each 640 x 480
// mosaic (1.2 MB) until the palette is made would take 180 MB more. The frames repeat four
// colourings, so that the filters' colour tables (which grow with the colours met, up to the
// colour space) are alike in both runs, and both run two workers, so that they hold as many
// mosaics in flight. The runs are made from a child of their own, whose children's peak is
// theirs alone; the sanitizer's quarantine of freed memory, which would grow with the length,
// is turned off for them.
TEST(FootageGifMemory, StaysFlatWhateverTheLength) {
  TempFolder folder;
  ClipPlan plan = SmallClip("matroska", "ffv1", nullptr);
  plan.colourCycle = 4;
  for (const int frames : {10, 150}) {
    plan.frames = frames;
    ASSERT_EQ(testing::WriteClip(folder / (std::to_string(frames) + ".mkv"), plan), "");
  }
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  testing::ProcessOptions options;
  options.cwd = folder.Path();
  options.env = {{"ASAN_OPTIONS",
                  std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=0"}};
  const std::string peaks = testing::RunInChild(false, [&] {
    std::string text;
    for (const char* name : {"10", "150"}) {
      const testing::ProcessOutcome run =
          testing::RunProcess(VODU_CONVERT_EXE,
                              {std::string(name) + ".mkv", std::string(name) + ".gif", "--bricks",
                               "40x30", "-j2", "--quiet"},
                              options);
      if (!run.exited || run.status != 0) return "the run over " + std::string(name) + " failed";
      rusage usage{};
      ::getrusage(RUSAGE_CHILDREN, &usage); // the largest child's peak so far, in KiB
      text += std::to_string(usage.ru_maxrss) + " ";
    }
    return text;
  });
  long shortPeak = 0, longPeak = 0;
  ASSERT_EQ(std::sscanf(peaks.c_str(), "%ld %ld", &shortPeak, &longPeak), 2) << peaks;
  EXPECT_LT(longPeak - shortPeak, 40 * 1024) << peaks;
}

// A device that fills up: the program run with its files limited to a few kilobytes, as the
// shell's ulimit -f does, and the signal that limit sends left as it comes. The write that
// crosses the limit fails, and the movie's temporary file goes with a message; nothing is left.
class FootageOnAFullDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(FootageOnAFullDevice, FailsWithAMessageAndLeavesNothing) {
  const std::string output = GetParam();
  TempFolder folder;
  ASSERT_TRUE(Clip(folder));
  const std::vector<std::string> before = testing::FolderNames(folder.Path());
  testing::ProcessOptions options;
  options.cwd = folder.Path();
  options.beforeExec = [] {
    const rlimit limit{3000, 3000}; // bytes
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const testing::ProcessOutcome run = testing::RunProcess(
      VODU_CONVERT_EXE, {"clip.mkv", output, "--bricks", "40", "--quiet"}, options);
  ASSERT_TRUE(run.exited) << "ended by signal " << -run.status;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.rfind("vodu-convert: " + output + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_EQ(testing::FolderNames(folder.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FootageOnAFullDevice,
                         ::testing::Values("out.mp4", "out.gif", "out.png"), [](const auto& info) {
                           std::string name = info.param;
                           name[3] = '_';
                           return name;
                         });

} // namespace
} // namespace vodu::convert
