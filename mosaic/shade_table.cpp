#include "mosaic/shade_table.h"

#include "mosaic/brick_template.h"

namespace vodu::mosaic {

void BuildShadeTable(DecodeFn decode, platform::Image& sourceImage, ShadeTable& table) {
  decode(BrickTemplate, sourceImage);
  if (sourceImage.Width() < BrickSize || sourceImage.Height() < BrickSize) return;
  for (int j = 0; j < BrickSize; ++j)
    for (int i = 0; i < BrickSize; ++i)
      table.at[i][j] = ShadeFromGreen(platform::Green(sourceImage.ReadPixel(i, j)));
}

} // namespace vodu::mosaic
