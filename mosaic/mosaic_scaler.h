// The picture of a frame's mosaic drawn into a rectangle, made without the mosaic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mosaic/level_table.h"
#include "mosaic/mosaic_scale_kernels.h"
#include "platform/area_weights.h"
#include "platform/image.h"
#include "platform/image_scale_kernels.h"
#include "platform/worker_pool.h"

namespace vodu::mosaic {

// Writes the bytes that platform::ImageScaler writes for a frame's mosaic (as Renderer makes it)
// straight from the frame: a 1920 x 1080 frame's mosaic takes 2.1 GB, this takes a few rows of
// sums. Each target row is made from the brick rows it covers, one table of level sums per brick
// row (mosaic_scale_kernels.h), then the image scaler's own row filter. The weights are the
// image scaler's (area_weights.h) and every sum is exact, so the bytes are the same whatever the
// order of the sums. Large pictures are shared out over a worker pool by bands of target rows.
//
// The weight tables are kept from one call to the next while the sizes stay the same. One scaler
// is for one thread (its pool's threads are its own).
class MosaicScaler {
public:
  // Which loops run; both give the same bytes (Reference: the plain loops, both here and in the
  // image scaler's row filter).
  enum class Loops { Fastest, Reference };

  // levels: the level table of the shade table the mosaics are rendered with; it must outlive
  // the scaler. helpers: threads besides the caller that large pictures may use.
  MosaicScaler(const LevelTable& levels, Loops loops, int helpers);
  explicit MosaicScaler(const LevelTable& levels);

  // frame: a 24- or 32-bit image with sides 1..MaxFrameSide. destination: width x height pixels
  // of 4 bytes (B, G, R, 255), rows pitch bytes apart. False, with nothing written, for any
  // other frame, a width or height outside 1..platform::MaxImageSide, or when memory for the
  // tables runs out.
  bool Scale(const platform::Image& frame, std::uint8_t* destination, std::ptrdiff_t pitch,
             int width, int height);

private:
  // What one worker needs for one target row.
  struct Scratch {
    std::vector<std::int16_t> sums;   // a paired row of vertical sums, zero padding
    std::vector<BrickRowSums> tables; // one for each part of one call of sumParts
    // The channel values of the brick rows met last, ChannelValues flags for each of UsedRows
    // slots, brick row r in slot r % UsedRows: a brick row serves several target rows, and its
    // pixels are looked through once.
    static constexpr int UsedRows = 8;
    std::vector<std::uint8_t> used;
    int usedRow[UsedRows]; // the brick row each slot holds, -1 for none
  };

  bool Prepare(int frameWidth, int frameHeight, int width, int height);
  void ScaleRows(const platform::Image& frame, int firstRow, int endRow, std::uint8_t* destination,
                 std::ptrdiff_t pitch, int width, Scratch& scratch) const;
  int BandsFor(int frameWidth, int height) const;

  const LevelTable& levels_;
  const MosaicScaleLoops& loops_;
  const platform::ScaleLoops& rowLoops_;
  platform::AreaWeights rows_;   // mosaic rows to target rows
  platform::RowFilter filter_;   // mosaic columns to target columns
  std::vector<Scratch> scratch_; // one for each worker
  platform::WorkerPool pool_;
};

} // namespace vodu::mosaic
