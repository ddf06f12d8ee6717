// The shade table: one offset per brick pixel, derived from the brick template's green channel.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image.h"

namespace vodu::mosaic {

inline constexpr int BrickSize = 16; // pixels on each side of a brick

// ShadeTable.at[i][j]: i is the column within a brick (0..15, left to right), j the row (0..15,
// top to bottom); column first, so at[i][j] is element 16 * i + j. Each entry is
// G / 255 - 0.5 for the template's green G there, formed in double precision and rounded once to
// single precision: rounding G / 255 to single first gives other numbers for G 64..191, and the
// brick levels depend on the exact stored values.
struct ShadeTable {
  float at[BrickSize][BrickSize] = {};
};

// The offset for one template green value G (0..255).
inline float ShadeFromGreen(int green) { return float(double(green) / 255.0 + -0.5); }

// Decodes PNG bytes into an image; the engine is handed the frames' decoder this way.
using DecodeFn = bool (*)(std::span<const std::uint8_t> bytes, platform::Image& target);

// Decodes the brick template into sourceImage with decode and fills table from the green channel
// of its 16 x 16 pixels. The template is fixed data and always decodes while memory lasts; should
// it not, the table is left as it was.
void BuildShadeTable(DecodeFn decode, platform::Image& sourceImage, ShadeTable& table);

} // namespace vodu::mosaic
