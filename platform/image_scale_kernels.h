// The row loops of the area-averaging scaler, each as a plain reference loop and, where the
// compiler targets SSE2, a vector loop with the same arithmetic and the same results.
//
// Weights are in 1/256 of a target pixel, so the weights of one target pixel along one axis sum
// to 256. A vertical sum of 8-bit samples is then at most 255 * 256; it is kept minus 32768, in
// signed 16 bits, the form the SSE2 multiply-add takes. A horizontal sum of those (with the
// 32768 added back) is at most 255 * 256 * 256, and (sum + 32768) >> 16 is the average rounded
// to nearest, halves up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::platform {

struct ScaleLoops {
  // sums[i] = (sum over r < count of weights[r] * rows[r][i]) - 32768, for i < bytes. The
  // weights add up to at most 256; count is at least 1.
  void (*sumRows)(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                  std::size_t bytes, std::int16_t* sums);

  // Pixel t of out (B, G, R, 255) from the vertical sums of one row (4 values a source pixel):
  // each colour is (sum over k < taps of weights[t * taps + k] * (sums[4 * (first[t] + k) + c]
  // + 32768) + 32768) >> 16. taps is even and at least 2, the weights of each t add up to 256,
  // and sums holds first[t] + taps pixels for every t.
  void (*filterRow)(const std::int16_t* sums, const std::int32_t* first,
                    const std::uint16_t* weights, int taps, int width, std::uint8_t* out);

  // width pixels of a 32-bit row copied with alpha set to 255.
  void (*copyRowOpaque)(const std::uint8_t* row, int width, std::uint8_t* out);
};

// The plain loops.
extern const ScaleLoops ReferenceScaleLoops;
// The fastest loops the build has: SSE2 where __SSE2__ is defined, else the plain ones.
extern const ScaleLoops FastestScaleLoops;

} // namespace vodu::platform
