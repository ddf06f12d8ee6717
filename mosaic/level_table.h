// Brick levels: the output level of one channel at one brick pixel, and a table of all of them.
#pragma once

#include <cstdint>

#include "mosaic/shade_table.h"

namespace vodu::mosaic {

// The single-precision number nearest to 1/255: bit pattern 0x3B808081, 8421505 / 2^31, a little
// more than 1/255.
inline constexpr std::uint32_t ChannelScaleBits = 0x3B808081u;

// c * ChannelScale for a channel value c (0..255), formed exactly in double precision and rounded
// once to single precision. ChannelFactor(0) is 0 and ChannelFactor(255) is exactly 1.
float ChannelFactor(int c);

// The output level (0..255) of one channel at a brick pixel with shade s, for a source channel
// with factor f: (s + f) * 255 formed in double precision from the two single-precision values,
// rounded to nearest with halves to even, clamped to 0..255. The ideal value is G + c - 127.5,
// always near a half, so the single-precision errors of s and f decide the rounding: a sum or
// product in single precision gives other levels.
int ShadeLevel(float shade, float factor);

inline constexpr int ChannelValues = 256; // 8-bit channel values 0..255

// Every level the renderer can write: Level(c, i, j) = ShadeLevel(ShadeTable.at[i][j],
// ChannelFactor(c)) for channel value c, brick column i and brick row j. Stored as at[j][c][i]:
// the 16 levels of one brick row are contiguous and 16-byte aligned (one vector load), and
// painting one brick row touches a single 4 KiB slice, which stays in the level-1 cache while the
// mosaic streams past it.
struct LevelTable {
  alignas(64) std::uint8_t at[BrickSize][ChannelValues][BrickSize];

  const std::uint8_t& Level(int c, int i, int j) const { return at[j][c][i]; }
};

// The same levels arranged for painting two brick rows at once with 32-byte vectors. For the
// pair of rows 2p and 2p + 1 and channel value c, at[p][c] holds 32 bytes in two 16-byte lanes:
// lane 0 has columns 0-3 and 8-11 of row 2p, then the same columns of row 2p + 1; lane 1 the
// same for columns 4-7 and 12-15. Unpacking within lanes then yields, per store, columns 0-7 or
// 8-15 of one row in order, with no lane crossing. One pair's slice is 8 KiB.
struct PairedLevelTable {
  alignas(64) std::uint8_t at[BrickSize / 2][ChannelValues][2 * BrickSize];

  const std::uint8_t& Level(int c, int i, int j) const {
    const int lane = (i / 4) % 2;
    const int column = i % 4 + 4 * (i / 8); // position among the lane's 8 columns
    return at[j / 2][c][16 * lane + 8 * (j % 2) + column];
  }
};

// For 4:2:0 pictures: the sum of one channel's four levels in each 2 x 2 block of a brick.
// at[j][c][i] is the block at block column i and block row j (0..7) for channel value c; one
// block row's 8 sums are contiguous and 16-byte aligned. 32 KiB.
struct ChromaSumTable {
  alignas(64) std::uint16_t at[BrickSize / 2][ChannelValues][BrickSize / 2];
};

struct PaintTables {
  LevelTable levels;
  PairedLevelTable paired;
  ChromaSumTable chroma;
};

void BuildPaintTables(const ShadeTable& shades, PaintTables& tables);

} // namespace vodu::mosaic
