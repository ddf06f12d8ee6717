/*
 * Fills a shade table from the template's greens, swapping the indices because the greens are
 * stored row first.
 */
#include "tests/support/shade_fixture.h"

#include "tests/support/template_greens.h"

namespace vodu::testing {

mosaic::ShadeTable TemplateShades() {
  mosaic::ShadeTable table;
  for (int j = 0; j < mosaic::BrickSize; ++j)
    for (int i = 0; i < mosaic::BrickSize; ++i)
      table.at[i][j] = mosaic::ShadeFromGreen(TemplateGreen[j][i]);
  return table;
}

} // namespace vodu::testing
