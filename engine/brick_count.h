// How many bricks a mosaic has, and the source reduced to that many pixels.
#pragma once

#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::engine {

struct BrickCount {
  int wide = 0; // bricks across; the mosaic is 16 * wide pixels wide
  int high = 0; // bricks down
};

// The brick count asked for with --bricks W (high 0: from the source's aspect ratio, rounded to
// nearest with halves up, at least 1) or --bricks WxH, for a source of width x height pixels.
BrickCount RequestedBricks(int sourceWidth, int sourceHeight, int wide, int high);

// The brick count that keeps a mosaic of footage the size of the footage: a brick for each
// 16 x 16 pixels, whole bricks only (so never larger than the footage), at least 1 each way.
// 1920 x 1080 gives 120 x 67 bricks, a 1920 x 1072 mosaic; mosaic sides are multiples of 16,
// so always even, as H.264's 4:2:0 needs.
BrickCount FootageBricks(int sourceWidth, int sourceHeight);

// Reduces (or enlarges) source, 24 or 32 bits, to bricks.wide x bricks.high pixels by area
// averaging (each target pixel the average of the source area it covers) into target, a 32-bit
// image made anew only when its size differs. False when source is empty or memory runs out.
bool ResampleToBricks(const platform::Image& source, BrickCount bricks,
                      platform::ImageScaler& scaler, platform::Image& target);

} // namespace vodu::engine
