// A frame held as an image, written as the PNG file a user's frame folder would hold.
#pragma once

#include "platform/image.h"
#include "tests/support/png_fixture.h"

namespace vodu::testing {

// The red, green and blue of a 24- or 32-bit image as an 8-bit RGB PNG (alpha dropped), rows
// filtered as libpng sees fit, default compression. Empty for any other image.
Bytes EncodeFramePng(const platform::Image& frame);

} // namespace vodu::testing
