// Drawing a 32-bit image into a rectangle of another size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/area_weights.h"
#include "platform/image.h"

namespace vodu::platform {

struct ScaleLoops;

// Resamples 32-bit images by area averaging: each target pixel is the average of the source area
// it covers, when enlarging as well as when shrinking, so bricks stay crisp when stretched. Equal
// sizes copy the pixels one to one. Alpha is not used; the target's alpha bytes are 255.
//
// Each axis is resampled on its own with the weights of area_weights.h, which always add up to
// exactly one, so a uniform area keeps its colour; the result is rounded to nearest, halves up.
// A target pixel that lies inside one source pixel takes its colour exactly. In full: target
// pixel (t, u) of channel c is (sum of w(t, s) * w(u, r) * source(s, r, c) + 32768) >> 16 over
// the columns s and rows r that make it, in exact integers.
//
// The weight tables are kept from one call to the next while the sizes stay the same. One
// scaler is for one thread; it holds no global state.
class ImageScaler {
public:
  // Which loops run. Both give the same pixels: Fastest uses SSE2 where the build targets it,
  // Reference is the plain loops the vector ones are checked against.
  enum class Loops { Fastest, Reference };

  explicit ImageScaler(Loops loops = Loops::Fastest);

  // source: a 32-bit image. destination: width x height pixels of 4 bytes (B, G, R, 255), rows
  // pitch bytes apart. Nothing is written, and the answer is false, when source is empty or not
  // 32-bit, when width or height is outside 1..MaxImageSide, or when memory for the tables runs
  // out.
  bool Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch, int width,
             int height);

private:
  bool Prepare(int sourceWidth, int sourceHeight, int width, int height);

  const ScaleLoops& loops_;
  AreaWeights rows_;
  RowFilter filter_;
  std::vector<std::int16_t> sums_;               // one paired row of vertical sums, zero padding
  std::vector<const std::uint8_t*> rowPointers_; // the source rows of one target row
};

} // namespace vodu::platform
