// The shade table of the built-in template, made from its green values without decoding a PNG,
// so renderer tests do not depend on the PNG reader.
#pragma once

#include "mosaic/shade_table.h"

namespace vodu::testing {

// at[i][j] = ShadeFromGreen(TemplateGreen[j][i]): column i, row j.
mosaic::ShadeTable TemplateShades();

} // namespace vodu::testing
