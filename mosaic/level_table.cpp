#include "mosaic/level_table.h"

#include <bit>
#include <cmath>

namespace vodu::mosaic {

float ChannelFactor(int c) {
  // c has at most 8 significant bits and the scale 24, so the double product is exact.
  return float(double(c) * double(std::bit_cast<float>(ChannelScaleBits)));
}

int ShadeLevel(float shade, float factor) {
  const double scaled = (double(shade) + double(factor)) * double(255.0f);
  // Halves to even, independent of the floating-point environment's rounding mode.
  double level = std::floor(scaled);
  const double fraction = scaled - level;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(level, 2.0) != 0.0)) level += 1.0;
  if (level > 255.0) return 255;
  if (level < 0.0) return 0;
  return int(level);
}

void BuildPaintTables(const ShadeTable& shades, PaintTables& tables) {
  for (int c = 0; c < ChannelValues; ++c) {
    const float factor = ChannelFactor(c);
    for (int j = 0; j < BrickSize; ++j)
      for (int i = 0; i < BrickSize; ++i)
        tables.levels.at[j][c][i] = std::uint8_t(ShadeLevel(shades.at[i][j], factor));
  }
  for (int p = 0; p < BrickSize / 2; ++p)
    for (int c = 0; c < ChannelValues; ++c)
      for (int k = 0; k < 2 * BrickSize; ++k) {
        // Inverse of PairedLevelTable::Level: byte k = 16 * lane + 8 * row + column.
        const int lane = k / 16, row = k / 8 % 2, column = k % 8;
        const int i = column % 4 + 4 * lane + 8 * (column / 4);
        tables.paired.at[p][c][k] = tables.levels.at[2 * p + row][c][i];
      }
  for (int j = 0; j < BrickSize / 2; ++j)
    for (int c = 0; c < ChannelValues; ++c)
      for (int i = 0; i < BrickSize / 2; ++i) {
        const auto level = [&](int column, int row) { return tables.levels.Level(c, column, row); };
        tables.chroma.at[j][c][i] =
            std::uint16_t(level(2 * i, 2 * j) + level(2 * i + 1, 2 * j) + level(2 * i, 2 * j + 1) +
                          level(2 * i + 1, 2 * j + 1));
      }
}

} // namespace vodu::mosaic
