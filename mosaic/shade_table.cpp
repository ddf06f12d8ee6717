/*
 * Fills the shade table from the brick template's green channel, testing the size before the first
 * write so a refusal changes nothing.
 */
#include "mosaic/shade_table.h"

namespace vodu::mosaic {

bool BuildShadeTable(const platform::Image& templateImage, ShadeTable& table) {
  if (templateImage.Width() != BrickSize || templateImage.Height() != BrickSize) return false;
  for (int j = 0; j < BrickSize; ++j)
    for (int i = 0; i < BrickSize; ++i)
      table.at[i][j] = ShadeFromGreen(platform::Green(templateImage.ReadPixel(i, j)));
  return true;
}

} // namespace vodu::mosaic
