// Drawing a 32-bit image into a rectangle of another size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image.h"

namespace vodu::platform {

struct ScaleLoops;

// Resamples 32-bit images by area averaging: each target pixel is the average of the source area
// it covers, when enlarging as well as when shrinking, so bricks stay crisp when stretched. Equal
// sizes copy the pixels one to one. Alpha is not used; the target's alpha bytes are 255.
//
// Each axis is resampled on its own. The source pixel edges are placed on the target in steps of
// 1/256 of a target pixel (rounded to nearest), and every covered part weighs its area in those
// steps, so the weights of a target pixel always add up to exactly one and a uniform area keeps
// its colour; the result is rounded to nearest, halves up. A target pixel that lies inside one
// source pixel takes its colour exactly. Shrinking by more than 256 to 1 leaves source pixels
// narrower than a step, and those whose edges round to the same step do not count.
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
  // pitch bytes apart. Nothing is written when source is empty or not 32-bit, when width or
  // height is outside 1..MaxImageSide, or when memory for the tables runs out.
  void Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch, int width,
             int height);

private:
  // How the pixels of one source axis make the pixels of a target axis: target pixel t takes the
  // source pixels source[k] with weights weight[k] (1..256, adding up to 256) for k from begin[t]
  // to begin[t + 1], in ascending order.
  struct AreaWeights {
    int sourceSize = 0;
    int targetSize = 0;
    std::vector<std::int32_t> begin;
    std::vector<std::int32_t> source;
    std::vector<std::uint16_t> weight;
  };

  // The horizontal weights in the form of the row filter (see image_scale_kernels.h): target
  // pixel t takes `pairs` consecutive pairs of source pixels, starting at pair firstPair[t];
  // pair k weighs weight[8 * (t * pairs + k) ...], each weight repeated over its 8 places; zeros
  // pad the pixels that take fewer pairs.
  struct RowFilter {
    int sourceSize = 0;
    int targetSize = 0;
    int pairs = 0;
    std::vector<std::int32_t> firstPair;
    std::vector<std::int16_t> weight;
  };

  static void BuildAreaWeights(int sourceSize, int targetSize, AreaWeights& weights);
  static void BuildRowFilter(const AreaWeights& columns, RowFilter& filter);
  bool Prepare(int sourceWidth, int sourceHeight, int width, int height);
  bool SameRows(int y0, int y1) const;

  const ScaleLoops& loops_;
  AreaWeights rows_;
  RowFilter filter_;
  std::vector<std::int16_t> sums_;               // one paired row of vertical sums, zero padding
  std::vector<const std::uint8_t*> rowPointers_; // the source rows of one target row
};

} // namespace vodu::platform
