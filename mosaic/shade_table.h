// The shade table: one offset per brick pixel, derived from the brick template's green channel.
#pragma once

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

// Fills table from the green channel of templateImage, the decoded brick template, when it
// holds the 16 x 16 picture (24 or 32 bits per pixel); otherwise returns false and leaves the
// table as it was. The template is fixed data and decodes while memory lasts.
bool BuildShadeTable(const platform::Image& templateImage, ShadeTable& table);

} // namespace vodu::mosaic
