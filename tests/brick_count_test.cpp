// The brick count of a mosaic and the resample of a frame to it, against an area average worked
// out here in exact integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/brick_count.h"
#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::engine {
namespace {

TEST(BrickCount, Requested) {
  struct Case {
    int sourceWidth, sourceHeight, wide, high;
    BrickCount expected;
  };
  const Case cases[] = {
      {1920, 1080, 80, 0, {80, 45}},
      {1920, 1080, 80, 30, {80, 30}}, // both given: taken as they are
      {100, 50, 3, 0, {3, 2}},        // 1.5 rounds up
      {100, 30, 5, 0, {5, 2}},        // 1.5 again
      {100, 29, 5, 0, {5, 1}},        // 1.45 rounds down
      {1000, 1, 10, 0, {10, 1}},      // 0.01: at least one brick
      {3, 2047, 3, 0, {3, 2047}},     // a tall strip keeps its shape
      {32767, 32767, 2047, 0, {2047, 2047}},
  };
  for (const Case& c : cases) {
    const BrickCount count = RequestedBricks(c.sourceWidth, c.sourceHeight, c.wide, c.high);
    EXPECT_EQ(count.wide, c.expected.wide) << c.sourceWidth << " x " << c.sourceHeight;
    EXPECT_EQ(count.high, c.expected.high) << c.sourceWidth << " x " << c.sourceHeight;
  }
}

TEST(BrickCount, FootageKeepsItsSizeInWholeBricks) {
  struct Case {
    int width, height;
    BrickCount expected;
  };
  const Case cases[] = {
      {1920, 1080, {120, 67}}, {1280, 720, {80, 45}}, {33, 17, {2, 1}},
      {15, 15, {1, 1}},        {1, 4000, {1, 250}},
  };
  for (const Case& c : cases) {
    const BrickCount count = FootageBricks(c.width, c.height);
    EXPECT_EQ(count.wide, c.expected.wide) << c.width << " x " << c.height;
    EXPECT_EQ(count.high, c.expected.high) << c.width << " x " << c.height;
    EXPECT_LE(16 * count.wide, std::max(c.width, 16));
    EXPECT_LE(16 * count.high, std::max(c.height, 16));
  }
}

std::uint8_t SourceLevel(int x, int y, int channel) {
  return std::uint8_t((x * 97 + y * 61 + channel * 41 + x * y * 13) % 256);
}

// How much of target pixel t (along one axis of target size) source pixel s (of source
// pixels) covers, in units of 1 / source of a target pixel: the overlap of [s * target,
// (s + 1) * target] with [t * source, (t + 1) * source].
std::int64_t Overlap(int s, int source, int t, int target) {
  const std::int64_t low =
      std::max<std::int64_t>(std::int64_t(s) * target, std::int64_t(t) * source);
  const std::int64_t high =
      std::min<std::int64_t>(std::int64_t(s + 1) * target, std::int64_t(t + 1) * source);
  return std::max<std::int64_t>(0, high - low);
}

// The area average of channel c over the source area that target pixel (tx, ty) covers,
// rounded to nearest with halves up.
int AreaAverage(int width, int height, int tx, int ty, int wide, int high, int channel) {
  std::int64_t sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sum +=
          Overlap(x, width, tx, wide) * Overlap(y, height, ty, high) * SourceLevel(x, y, channel);
  const std::int64_t area = std::int64_t(width) * height;
  return int((2 * sum + area) / (2 * area));
}

// Sizes whose source pixel edges fall on the scaler's 1/256 steps of a target pixel (each source
// side divides 256 times its target side), where its result is the exact average.
TEST(ResampleToBricks, EqualsTheAreaAverage) {
  struct Case {
    int width, height, bits;
    BrickCount bricks;
  };
  const Case cases[] = {
      {8, 6, 32, {3, 3}},   // shrinking by uneven shares
      {12, 4, 24, {3, 1}},  // a 24-bit frame, widened first
      {2, 4, 32, {5, 7}},   // enlarging
      {1, 8, 32, {1, 3}},   // 1 x N
      {16, 1, 24, {4, 1}},  // N x 1
      {1, 1, 32, {3, 2}},   // one pixel spread out
      {5, 3, 32, {5, 3}},   // equal sizes copy
      {32, 32, 32, {3, 5}}, // shrinking one way by more than the other
      {3, 5, 24, {6, 10}},  // enlarging twice
  };
  platform::ImageScaler scaler;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " -> " +
                 std::to_string(c.bricks.wide) + " x " + std::to_string(c.bricks.high));
    platform::Image source, target;
    ASSERT_TRUE(source.Create(c.width, c.height, c.bits));
    const int bytes = c.bits / 8;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int channel = 0; channel < bytes; ++channel)
          source.Row(y)[bytes * x + channel] = SourceLevel(x, y, channel);
    ASSERT_TRUE(ResampleToBricks(source, c.bricks, scaler, target));
    ASSERT_EQ(target.Width(), c.bricks.wide);
    ASSERT_EQ(target.Height(), c.bricks.high);
    ASSERT_EQ(target.Layout(), platform::PixelLayout::Bgra32);
    int wrong = 0;
    for (int ty = 0; ty < c.bricks.high; ++ty)
      for (int tx = 0; tx < c.bricks.wide; ++tx) {
        const std::uint8_t* pixel = target.Row(ty) + 4 * tx;
        for (int channel = 0; channel < 3; ++channel) {
          const int expected =
              AreaAverage(c.width, c.height, tx, ty, c.bricks.wide, c.bricks.high, channel);
          if (pixel[channel] != expected && ++wrong <= 5)
            ADD_FAILURE() << "pixel " << tx << ", " << ty << " channel " << channel << ": "
                          << int(pixel[channel]) << " instead of " << expected;
        }
        EXPECT_EQ(pixel[3], 255);
      }
  }
}

TEST(ResampleToBricks, RefusesWhatHasNoPixels) {
  platform::ImageScaler scaler;
  platform::Image empty, source, target;
  ASSERT_TRUE(source.Create(4, 4, 32));
  EXPECT_FALSE(ResampleToBricks(empty, {2, 2}, scaler, target));
  EXPECT_FALSE(ResampleToBricks(source, {0, 2}, scaler, target));
  EXPECT_FALSE(ResampleToBricks(source, {2, 0}, scaler, target));
  EXPECT_TRUE(target.Empty());
}

} // namespace
} // namespace vodu::engine
