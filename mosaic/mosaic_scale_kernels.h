// The loops of the mosaic scaler (mosaic_scaler.h), each as a plain reference loop and, where
// the compiler targets SSE2, a vector loop with the same results.
//
// Within one brick the mosaic's pixels are a function of the source pixel's channel value and
// the position in the brick alone, so the vertical sums that the image scaler forms over mosaic
// rows (image_scale_kernels.h) can be formed a brick row at a time from a table: for the rows j
// of one brick row that a target row covers, with weights w(j), the 16 columns of a brick with
// channel value v sum to sum over j of w(j) * Level(v, i, j), the same for every brick of that
// row and every channel.
#pragma once

#include <cstdint>

#include "mosaic/level_table.h"

namespace vodu::mosaic {

// at[v][i]: the weighted sum over brick rows of the level at brick column i for channel value v.
// A target row's weights add up to at most 256, so a sum is at most 255 * 256.
struct BrickRowSums {
  alignas(64) std::uint16_t at[ChannelValues][BrickSize];
};

// One brick row of a target row: the source row it comes from (pixelBytes bytes a pixel, blue,
// green and red first) and the sums of its levels under that target row's weights.
struct BrickRowPart {
  const std::uint8_t* row;
  const BrickRowSums* sums;
};

struct MosaicScaleLoops {
  // sums.at[v][i] = sum over j < 16 of weights[j] * levels.Level(v, i, j) for every v with
  // used[v] != 0; the other entries are left as they are. weights add up to at most 256.
  void (*sumLevels)(const LevelTable& levels, const std::uint16_t* weights,
                    const std::uint8_t* used, BrickRowSums& sums);

  // A row of the image scaler's paired vertical sums for the mosaic of width source pixels:
  // for source pixel x, brick column i (mosaic column s = 16x + i) and channel c < 3, with
  // total = sum over p < count of parts[p].sums->at[parts[p].row[pixelBytes * x + c]][i],
  // sums[PairedIndex(s, c)] becomes total - 32768 and sums[PairedIndex(s, 3)] 0; with add, the
  // total is added to what sums holds instead (16-bit lanes, wrapping), so parts may come in
  // several calls. The totals of all calls for one row must not exceed 255 * 256. pixelBytes is
  // 3 or 4; count 1..MaxParts.
  void (*sumParts)(const BrickRowPart* parts, int count, int width, int pixelBytes, bool add,
                   std::int16_t* sums);

  static constexpr int MaxParts = 4; // brick rows one call of sumParts takes
};

// The plain loops.
extern const MosaicScaleLoops ReferenceMosaicScaleLoops;
// SSE2 where __SSE2__ is defined, else the plain ones.
extern const MosaicScaleLoops FastestMosaicScaleLoops;

} // namespace vodu::mosaic
