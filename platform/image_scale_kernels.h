// The row loops of the area-averaging scaler, each as a plain reference loop and, where the
// compiler targets SSE2, a vector loop with the same arithmetic and the same results.
//
// Weights are in 1/256 of a target pixel, so the weights of one target pixel along one axis sum
// to 256. A vertical sum of 8-bit samples is then at most 255 * 256; it is kept minus 32768, in
// signed 16 bits, the form the SSE2 multiply-add takes. A horizontal sum of those (with the
// 32768 added back) is at most 255 * 256 * 256, and (sum + 32768) >> 16 is the average rounded
// to nearest, halves up.
//
// A row of vertical sums holds the source pixels two by two, channel by channel: pixels 2j and
// 2j + 1 take the 8 values from 8j on as b, b', g, g', r, r', a, a'. One multiply-add of such a
// pair with the weight pair (w, w') repeated gives b w + b' w', g w + g' w', ... at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::platform {

// Where channel c (0 blue .. 3 alpha) of source pixel s lies in a row of sums.
constexpr std::size_t PairedIndex(std::size_t s, int c) { return 8 * (s / 2) + 2 * c + s % 2; }

struct ScaleLoops {
  // sums[PairedIndex(s, c)] = (sum over r < count of weights[r] * rows[r][4 * s + c]) - 32768
  // for s < width; the other half of the last pair is left as it is when width is odd. The
  // weights add up to at most 256; count is at least 1.
  void (*sumRows)(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                  int width, std::int16_t* sums);

  // Pixel t of out (B, G, R, 255) from a row of sums: with p = firstPair[t] + k, each colour c
  // is (sum over k < pairs and h < 2 of weights[8 * (t * pairs + k) + 2 * c + h] *
  // (sums[8 * p + 2 * c + h] + 32768) + 32768) >> 16. Each weight pair is repeated 4 times
  // over its 8 places; the weights of each t add up to 256; pairs is at least 1 and sums holds
  // firstPair[t] + pairs pairs for every t. sums and weights are 16-byte aligned (as storage
  // from operator new is on x86-64).
  void (*filterRow)(const std::int16_t* sums, const std::int32_t* firstPair,
                    const std::int16_t* weights, int pairs, int width, std::uint8_t* out);

  // width pixels of a 32-bit row copied with alpha set to 255.
  void (*copyRowOpaque)(const std::uint8_t* row, int width, std::uint8_t* out);
};

// The plain loops.
extern const ScaleLoops ReferenceScaleLoops;
// The fastest loops the build has: SSE2 where __SSE2__ is defined, else the plain ones.
extern const ScaleLoops FastestScaleLoops;

} // namespace vodu::platform
