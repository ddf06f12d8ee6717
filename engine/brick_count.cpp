/*
 * Works out a mosaic's size in bricks and shrinks or enlarges a source to one pixel per brick. The
 * counts from the first two functions are what ResampleToBricks takes as its target size.
 */
#include "engine/brick_count.h"

#include <algorithm>
#include <cstdint>

namespace vodu::engine {

BrickCount RequestedBricks(int sourceWidth, int sourceHeight, int wide, int high) {
  BrickCount count{wide, high};
  if (high == 0 && sourceWidth > 0) {
    // 64 bits keep the doubled product from overflowing. For 1920 x 1080 and 100 wide: (216000 +
    // 1920) / 3840 gives 56, from 56.25.
    const std::int64_t twice = 2 * std::int64_t(wide) * sourceHeight;
    count.high =
        int(std::max<std::int64_t>(1, (twice + sourceWidth) / (2 * std::int64_t(sourceWidth))));
  }
  return count;
}

BrickCount FootageBricks(int sourceWidth, int sourceHeight) {
  return {std::max(1, sourceWidth / 16), std::max(1, sourceHeight / 16)};
}

bool ResampleToBricks(const platform::Image& source, BrickCount bricks,
                      platform::ImageScaler& scaler, platform::Image& target) {
  // This also refuses the high of 0 that RequestedBricks leaves when the source width is 0.
  if (source.Empty() || bricks.wide < 1 || bricks.high < 1) return false;
  // A matching target keeps its memory from frame to frame.
  if (target.Width() != bricks.wide || target.Height() != bricks.high ||
      target.Layout() != platform::PixelLayout::Bgra32) {
    if (!target.Create(bricks.wide, bricks.high, 32)) return false;
  }
  if (source.Layout() == platform::PixelLayout::Bgra32) {
    scaler.Scale(source, target.Pixels(), target.Pitch(), bricks.wide, bricks.high);
    return true;
  }
  // The scaler reads 32-bit pixels: a 24-bit frame is widened first.
  platform::Image wide;
  if (!wide.Create(source.Width(), source.Height(), 32)) return false;
  for (int y = 0; y < source.Height(); ++y) {
    const std::uint8_t* in = source.Row(y);
    std::uint8_t* out = wide.Row(y);
    for (int x = 0; x < source.Width(); ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
  scaler.Scale(wide, target.Pixels(), target.Pitch(), bricks.wide, bricks.high);
  return true;
}

} // namespace vodu::engine
