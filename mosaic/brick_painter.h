// Painting the bricks: the capture grid's pixels written as 16 x 16 blocks into a mosaic's memory.
#pragma once

#include <cstddef>

#include "mosaic/capture_grid.h"
#include "mosaic/level_table.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"

namespace vodu::mosaic {

// The widest (and highest) frame whose mosaic an image can hold: 16 * 2047 = 32752 pixels.
inline constexpr int MaxFrameSide = platform::MaxImageSide / BrickSize;

// Whether a frame of width x height pixels has a mosaic an image can hold.
inline constexpr bool MosaicFits(int width, int height) {
  return width >= 1 && height >= 1 && width <= MaxFrameSide && height <= MaxFrameSide;
}

// Every painter below has the same contract and writes the same bytes. brick is a 32-bit image of
// exactly 16 * width x 16 * height pixels; width and height (1..MaxFrameSide) lie within the
// grid's columns and stride. The block of grid cell (x, y) covers columns 16x..16x+15 and rows
// 16y..16y+15 from the top left; its pixel at brick column i, row j gets, for each of blue, green
// and red, the level of that channel of the cell at (i, j), and alpha 255. Every byte of brick is
// written once; nothing outside it and no grid cell outside width x height is touched.

// The plain loop: ShadeLevel and ChannelFactor per brick pixel. Slow; the reference.
void PaintBricksDirect(const CaptureGrid& grid, int width, int height, const ShadeTable& shades,
                       platform::Image& brick);

// Level-table lookups, one byte at a time; the path for targets without SSE2.
void PaintBricksScalar(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
                       platform::Image& brick);

enum class StoreMode {
  Cached,    // ordinary stores: the mosaic stays in the cache for whoever reads it next
  Streaming, // non-temporal stores past the cache: for mosaics larger than the cache
};

// Level-table lookups with SSE2, one brick row at a time, 64 bytes (16 pixels) per block.
// Streaming stores need 16-byte aligned rows; an unaligned image gets cached stores. Without
// SSE2 this is PaintBricksScalar.
void PaintBricksVector(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
                       platform::Image& brick, StoreMode mode);

// True when this processor can run PaintBricksWide (x86-64 with AVX2).
bool WidePainterAvailable();

// Level-table lookups with AVX2, two brick rows at a time in the two halves of each register:
// half the shuffles of PaintBricksVector per byte, cached stores. Where WidePainterAvailable()
// is false this is PaintBricksVector with cached stores.
void PaintBricksWide(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                     platform::Image& brick);

// Mosaics of more bytes than this are written with streaming stores. Measured with a 32 MB
// last-level cache: a 19.7 MB mosaic is written faster through the cache, a 78.6 MB one faster
// past it. Below the last-level cache of current desktop processors, above any level-2 cache.
inline constexpr std::size_t StreamingThreshold = std::size_t(24) << 20;

// The fastest painter for this processor and image size.
void PaintBricks(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                 platform::Image& brick);

} // namespace vodu::mosaic
