// Drawing a 32-bit image into a rectangle of another size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image.h"

namespace vodu::platform {

// Resamples 32-bit images by area averaging: each target pixel is the average of the source area
// it covers, when enlarging as well as when shrinking, so bricks stay crisp when stretched. Equal
// sizes copy the pixels one to one. Alpha is not used; the target's alpha bytes are 255.
class ImageScaler {
public:
  // source: a 32-bit image. destination: width x height pixels of 4 bytes (B, G, R, 255), rows
  // pitch bytes apart. Nothing is written when source is empty or width or height is below 1.
  void Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch, int width,
             int height);
};

} // namespace vodu::platform
