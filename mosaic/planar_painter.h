// Mosaics in 8-bit 4:2:0 planes, as video encoders take them: painted straight from the capture
// grid, or converted from a 32-bit mosaic, with the same numbers either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mosaic/capture_grid.h"
#include "mosaic/level_table.h"
#include "platform/image.h"

namespace vodu::mosaic {

// Y at full size, Cb and Cr at half the width and half the height, BT.709 with limited range
// (Y 16..235, Cb and Cr 16..240). Each plane's rows are pitches[k] bytes apart.
struct PlanarPicture {
  std::uint8_t* planes[3] = {}; // Y, Cb, Cr
  std::ptrdiff_t pitches[3] = {};
};

// The colour arithmetic, in fixed point: Y from one pixel's red, green and blue (0..255), Cb and
// Cr from the sums of a 2 x 2 block's four pixels (0..1020), so a block's chroma is that of its
// average colour. The weights are BT.709's, scaled by 219/255 for Y and 224/255 for chroma, each
// set rounded so that greys come out exact: (v, v, v) gives Y = 16 + 219 v / 255 to nearest and
// Cb = Cr = 128.
namespace planar {
inline constexpr int LumaShift = 15;
inline constexpr int LumaRed = 5983, LumaGreen = 20127, LumaBlue = 2032;
inline constexpr int LumaBias = (16 << LumaShift) + (1 << (LumaShift - 1));
inline constexpr int ChromaShift = 17; // of the four-pixel sums: 2 bits of it the averaging
inline constexpr int CbRed = -3298, CbGreen = -11094, CbBlue = 14392;
inline constexpr int CrRed = 14392, CrGreen = -13074, CrBlue = -1318;
inline constexpr int ChromaBias = (128 << ChromaShift) + (1 << (ChromaShift - 1));

inline int Luma(int red, int green, int blue) {
  return (LumaRed * red + LumaGreen * green + LumaBlue * blue + LumaBias) >> LumaShift;
}
inline int Cb(int redSum, int greenSum, int blueSum) {
  return (CbRed * redSum + CbGreen * greenSum + CbBlue * blueSum + ChromaBias) >> ChromaShift;
}
inline int Cr(int redSum, int greenSum, int blueSum) {
  return (CrRed * redSum + CrGreen * greenSum + CrBlue * blueSum + ChromaBias) >> ChromaShift;
}
} // namespace planar

// Converts a 32-bit image of even width and height into out, which holds planes of its size;
// false (out untouched) for any other image. The reference for PaintBricksPlanar, and the path
// for mosaics that exist as 32-bit images.
bool ConvertToPlanar(const platform::Image& image, const PlanarPicture& out);

// Writes the 4:2:0 planes of the mosaic that PaintBricks would paint from the grid's width x
// height cells (the same contract) into out, whose planes hold 16 * width x 16 * height pixels:
// byte for byte ConvertToPlanar of that mosaic, without the mosaic. A brick's 2 x 2 blocks never
// straddle two bricks, so its chroma comes from the four levels' sums kept in the tables.
void PaintBricksPlanar(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                       const PlanarPicture& out);

// The same, one sample at a time: the path for processors without AVX2.
void PaintBricksPlanarScalar(const CaptureGrid& grid, int width, int height,
                             const PaintTables& tables, const PlanarPicture& out);

} // namespace vodu::mosaic
