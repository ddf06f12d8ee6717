// Placeholder until the area-averaging scaler lands: nearest neighbour.
#include "platform/image_scale.h"

#include <cstring>

namespace vodu::platform {

void ImageScaler::Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch,
                        int width, int height) {
  if (source.Empty() || source.BitsPerPixel() != 32 || width < 1 || height < 1) return;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = source.Row(int(std::int64_t(y) * source.Height() / height));
    std::uint8_t* out = destination + std::ptrdiff_t(y) * pitch;
    for (int x = 0; x < width; ++x) {
      std::memcpy(out + 4 * x, row + 4 * (std::int64_t(x) * source.Width() / width), 4);
      out[4 * x + 3] = 255;
    }
  }
}

} // namespace vodu::platform
