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

// Every level the renderer can write: at[j][c][i] = ShadeLevel(ShadeTable.at[i][j],
// ChannelFactor(c)) for brick row j, channel value c and brick column i. Row first: painting one
// brick row touches a single 4 KiB slice, and the 16 levels of a brick row are contiguous and
// 16-byte aligned, one vector load.
struct LevelTable {
  alignas(64) std::uint8_t at[BrickSize][ChannelValues][BrickSize];
};

void BuildLevelTable(const ShadeTable& shades, LevelTable& levels);

} // namespace vodu::mosaic
