// Footage of odd and tiny sizes: 1 pixel wide strips, odd sides, stills a few pixels across,
// frames whose width in bytes is no multiple of the colour converter's blocks. The reader gives
// each frame at its own size with its colours (the bottom right pixel is the last one written),
// and each conversion makes a mosaic of the brick count asked for, enlarging or reducing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/footage_reader.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

using testing::ClipPlan;
using testing::TempFolder;

ClipPlan Plan(const char* format, const char* video, int width, int height, int frames) {
  ClipPlan plan;
  plan.format = format;
  plan.videoCodec = video;
  plan.audioCodec = nullptr;
  plan.width = width;
  plan.height = height;
  plan.frames = frames;
  return plan;
}

ClipPlan Widened(ClipPlan plan, int aspectNum, int aspectDen) {
  plan.pixelAspectNum = aspectNum;
  plan.pixelAspectDen = aspectDen;
  return plan;
}

struct SizeCase {
  const char* what;
  ClipPlan plan;
  const char* inputName;
  int tolerance; // per channel, from the colour drawn: 0 for codecs that keep RGB as it is,
                 // 3 for lossless H.264 (the way through YUV), 48 for the GIF's 3-3-2 bit
                 // colours and for WebP
  BrickCount bricks;
  const char* outputName;
  OutputKind kind;
  int mosaicWidth; // pixels
  int mosaicHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class FootageSize : public ::testing::TestWithParam<SizeCase> {};

int ChannelDistance(platform::ColourValue a, platform::ColourValue b) {
  return std::max({std::abs(platform::Red(a) - platform::Red(b)),
                   std::abs(platform::Green(a) - platform::Green(b)),
                   std::abs(platform::Blue(a) - platform::Blue(b))});
}

TEST_P(FootageSize, ReadsEveryFrameAndMakesTheMosaicAskedFor) {
  const SizeCase& c = GetParam();
  TempFolder folder;
  const std::string input = folder / c.inputName;
  ASSERT_EQ(testing::WriteClip(input, c.plan), "");

  media::Failure failure;
  const auto reader = media::FootageReader::Open(input, failure);
  ASSERT_TRUE(reader) << media::Describe(failure);
  media::FootageFrame frame;
  int frames = 0;
  while (reader->Next(frame, [](const std::string&) {}) == media::ReadStep::Frame) {
    ASSERT_EQ(frame.image.Width(), c.plan.width);
    ASSERT_EQ(frame.image.Height(), c.plan.height);
    const platform::ColourValue drawn = testing::QuadrantColour(frames, 3);
    EXPECT_LE(ChannelDistance(frame.image.ReadPixel(c.plan.width - 1, c.plan.height - 1), drawn),
              c.tolerance)
        << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(frames, c.plan.frames);

  Job job;
  job.input = input;
  job.output = folder / c.outputName;
  job.outputKind = c.kind;
  job.bricks = c.bricks;
  job.jobs = 2;
  testing::RecordingObserver observer;
  const ConvertSummary summary = Convert(job, testing::Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "");
  EXPECT_EQ(summary.converted, c.kind == OutputKind::Still ? 1 : c.plan.frames);
  const testing::ClipFacts facts = testing::ProbeClip(job.output);
  ASSERT_EQ(facts.error, "");
  EXPECT_EQ(facts.width, c.mosaicWidth);
  EXPECT_EQ(facts.height, c.mosaicHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageSize,
    ::testing::Values(SizeCase{"webp_still_8x6",
                               Plan("image2", "libwebp", 8, 6, 1),
                               "in.webp",
                               48,
                               {},
                               "out.png",
                               OutputKind::Still,
                               16,
                               16},
                      SizeCase{"png_still_2x1_enlarged",
                               Plan("image2", "png", 2, 1, 1),
                               "in.png",
                               0,
                               {2, 0},
                               "out.png",
                               OutputKind::Still,
                               32,
                               16},
                      SizeCase{"png_still_1x1",
                               Plan("image2", "png", 1, 1, 1),
                               "in.png",
                               0,
                               {},
                               "out.png",
                               OutputKind::Still,
                               16,
                               16},
                      SizeCase{"ffv1_17x9_default",
                               Plan("matroska", "ffv1", 17, 9, 3),
                               "in.mkv",
                               0,
                               {},
                               "out.mp4",
                               OutputKind::Video,
                               16,
                               16},
                      SizeCase{"ffv1_17x9_a_brick_a_pixel",
                               Plan("matroska", "ffv1", 17, 9, 3),
                               "in.mkv",
                               0,
                               {17, 9},
                               "out.webm",
                               OutputKind::Video,
                               272,
                               144},
                      SizeCase{"png_strip_1x200",
                               Plan("matroska", "png", 1, 200, 2),
                               "in.mkv",
                               0,
                               {1, 0},
                               "out.mp4",
                               OutputKind::Video,
                               16,
                               3200},
                      SizeCase{"gif_9x7_enlarged",
                               Plan("gif", "gif", 9, 7, 3),
                               "in.gif",
                               48,
                               {30, 0},
                               "out.gif",
                               OutputKind::Gif,
                               480,
                               368},
                      // Pixels twice as wide as high: 64 x 48 shows 128 x 48, and the bricks, being
                      // square, follow what is shown.
                      SizeCase{"wide_pixels_default",
                               Widened(Plan("matroska", "ffv1", 64, 48, 2), 2, 1),
                               "in.mkv",
                               0,
                               {},
                               "out.mp4",
                               OutputKind::Video,
                               128,
                               48},
                      SizeCase{"wide_pixels_bricks_across",
                               Widened(Plan("mp4", "libx264", 64, 48, 2), 2, 1),
                               "in.mp4",
                               3,
                               {16, 0},
                               "out.gif",
                               OutputKind::Gif,
                               256,
                               96},
                      SizeCase{"narrow_pixels_default",
                               Widened(Plan("matroska", "ffv1", 64, 48, 2), 1, 2),
                               "in.mkv",
                               0,
                               {},
                               "out.png",
                               OutputKind::Still,
                               32,
                               48},
                      SizeCase{"apng_3x5",
                               Plan("apng", "apng", 3, 5, 2),
                               "in.png",
                               0,
                               {6, 10},
                               "out.mp4",
                               OutputKind::Video,
                               96,
                               160}),
    [](const auto& info) { return std::string(info.param.what); });

// Footage marked to be turned and mirrored when shown, as phones and front cameras record it:
// each frame is shown as players show it, so each corner pixel comes from the quadrant worked
// out by hand below, and the mosaic has the shape shown. All eight orientations.
struct OrientationCase {
  const char* what;
  int turn;       // degrees clockwise
  bool mirror;    // then mirrored left to right
  int corners[4]; // the source quadrant shown at the top left, top right, bottom left
                  // and bottom right corner
  bool sideways;  // the 64 x 48 frames show 48 x 64
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.what; }

class FootageOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(FootageOrientation, FramesAndMosaicAreShownAsPlayersShowThem) {
  const OrientationCase& c = GetParam();
  TempFolder folder;
  ClipPlan plan = Plan("mp4", "libx264", 64, 48, 2);
  plan.turn = c.turn;
  plan.mirror = c.mirror;
  const std::string input = folder / "in.mp4";
  ASSERT_EQ(testing::WriteClip(input, plan), "");
  const int shownWidth = c.sideways ? 48 : 64;
  const int shownHeight = c.sideways ? 64 : 48;

  media::Failure failure;
  const auto reader = media::FootageReader::Open(input, failure);
  ASSERT_TRUE(reader) << media::Describe(failure);
  EXPECT_EQ(reader->Info().turn, c.turn);
  EXPECT_EQ(reader->Info().mirror, c.mirror);
  EXPECT_EQ(reader->Info().width, shownWidth);
  EXPECT_EQ(reader->Info().height, shownHeight);
  media::FootageFrame frame;
  ASSERT_EQ(reader->Next(frame, [](const std::string&) {}), media::ReadStep::Frame);
  ASSERT_EQ(frame.image.Width(), shownWidth);
  ASSERT_EQ(frame.image.Height(), shownHeight);
  const int xs[4] = {0, shownWidth - 1, 0, shownWidth - 1};
  const int ys[4] = {0, 0, shownHeight - 1, shownHeight - 1};
  for (int k = 0; k < 4; ++k) {
    // Lossless H.264: the way through YUV moves a channel by a few levels at most.
    EXPECT_LE(ChannelDistance(frame.image.ReadPixel(xs[k], ys[k]),
                              testing::QuadrantColour(0, c.corners[k])),
              3)
        << "corner " << k;
  }

  Job job;
  job.input = input;
  job.output = folder / "out.mp4";
  job.jobs = 2;
  testing::RecordingObserver observer;
  ASSERT_EQ(Convert(job, testing::Shades(), observer).fatalReason, "");
  const testing::ClipFacts facts = testing::ProbeClip(job.output);
  EXPECT_EQ(facts.width, shownWidth / 16 * 16);
  EXPECT_EQ(facts.height, shownHeight / 16 * 16);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, FootageOrientation,
    ::testing::Values(OrientationCase{"upright", 0, false, {0, 1, 2, 3}, false},
                      OrientationCase{"mirrored", 0, true, {1, 0, 3, 2}, false},
                      OrientationCase{"turned_90", 90, false, {2, 0, 3, 1}, true},
                      OrientationCase{"turned_90_mirrored", 90, true, {0, 2, 1, 3}, true},
                      OrientationCase{"turned_180", 180, false, {3, 2, 1, 0}, false},
                      OrientationCase{"turned_180_mirrored", 180, true, {2, 3, 0, 1}, false},
                      OrientationCase{"turned_270", 270, false, {1, 3, 0, 2}, true},
                      OrientationCase{"turned_270_mirrored", 270, true, {3, 1, 2, 0}, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A phone's clip whose display matrix is [0 1; 1 0], a quarter turn with a mirror: what is
// shown at (x, y) is the stored pixel at (y, x). The picture is close to the stored one read
// that way and far from it read as a turn alone.
TEST(FootageOrientationReal, TurnedAndMirroredClipIsShownTransposed) {
  const std::string input = testing::RealFootage("turned-and-mirrored.mp4");
  const platform::Image stored = testing::FirstFrameAsStored(input);
  ASSERT_EQ(stored.Width(), 1080);
  ASSERT_EQ(stored.Height(), 720);
  media::Failure failure;
  const auto reader = media::FootageReader::Open(input, failure);
  ASSERT_TRUE(reader) << media::Describe(failure);
  EXPECT_EQ(reader->Info().turn, 90);
  EXPECT_TRUE(reader->Info().mirror);
  media::FootageFrame frame;
  ASSERT_EQ(reader->Next(frame, [](const std::string&) {}), media::ReadStep::Frame);
  ASSERT_EQ(frame.image.Width(), 720);
  ASSERT_EQ(frame.image.Height(), 1080);
  double transposed = 0, turned = 0;
  int samples = 0;
  for (int y = 0; y < 1080; y += 7)
    for (int x = 0; x < 720; x += 7, ++samples) {
      const platform::ColourValue shown = frame.image.ReadPixel(x, y);
      transposed += ChannelDistance(shown, stored.ReadPixel(y, x));
      turned += ChannelDistance(shown, stored.ReadPixel(y, 719 - x));
    }
  transposed /= samples;
  turned /= samples;
  std::printf("[ distance ] %.2f read transposed, %.2f read as a turn alone\n", transposed, turned);
  EXPECT_LT(transposed, 4);
  EXPECT_GT(turned, 4 * transposed + 8);
}

} // namespace
} // namespace vodu::convert
