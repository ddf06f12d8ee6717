// The weights of the area-averaging resample, one axis at a time: which source pixels make each
// target pixel, and how much each counts. Shared by the image scaler and by anything that must
// give exactly its pixels without holding its source image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vodu::platform {

inline constexpr int WeightSteps = 256; // weight steps in one target pixel; a weight fits 16 bits

// How the pixels of one source axis make the pixels of a target axis: target pixel t takes the
// source pixels source[k] with weights weight[k] (1..256, adding up to 256) for k from begin[t]
// to begin[t + 1], in ascending order.
//
// The source pixel edges are placed on the target in steps of 1/256 of a target pixel (rounded
// to nearest, halves up), and every covered part weighs its area in those steps. Shrinking by
// more than 256 to 1 leaves source pixels narrower than a step, and those whose edges round to
// the same step do not count.
struct AreaWeights {
  int sourceSize = 0; // 0 until built
  int targetSize = 0;
  std::vector<std::int32_t> begin;
  std::vector<std::int32_t> source;
  std::vector<std::uint16_t> weight;
};

// Sizes 1..32767. Throws std::bad_alloc when the tables cannot be had (weights is then not
// valid: its sizes read 0).
void BuildAreaWeights(int sourceSize, int targetSize, AreaWeights& weights);

// Whether target pixels t0 and t1 take the same source pixels with the same weights.
bool SameSources(const AreaWeights& weights, int t0, int t1);

// The horizontal weights in the form of the scaler's row filter (see image_scale_kernels.h):
// target pixel t takes `pairs` consecutive pairs of source pixels, starting at pair
// firstPair[t]; pair k weighs weight[8 * (t * pairs + k) ...], each weight repeated over its 8
// places; zeros pad the pixels that take fewer pairs.
struct RowFilter {
  int sourceSize = 0; // 0 until built
  int targetSize = 0;
  int pairs = 0;
  std::vector<std::int32_t> firstPair;
  std::vector<std::int16_t> weight;
};

// Throws std::bad_alloc as BuildAreaWeights does.
void BuildRowFilter(const AreaWeights& columns, RowFilter& filter);

// The int16 values a row of sums must hold for the row filter of source width sourceWidth:
// every source pixel's pair, and `pairs` pairs of zeros past them that the filter may read.
inline std::size_t PairedSumsLength(int sourceWidth, int pairs) {
  return 8 * ((std::size_t(sourceWidth) + 1) / 2 + std::size_t(pairs));
}

} // namespace vodu::platform
