// The text of the built-in palette files under mosaic/palettes/, compiled in by the build.
#pragma once

#include <string_view>

namespace vodu::mosaic {

extern const std::string_view SolidPaletteText; // mosaic/palettes/solid.gpl

} // namespace vodu::mosaic
