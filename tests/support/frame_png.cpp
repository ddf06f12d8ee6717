/*
 * Copies a frame's pixels, row 0 first, into red, green, blue samples and hands them to the PNG
 * encoder.
 */
#include "tests/support/frame_png.h"

namespace vodu::testing {

Bytes EncodeFramePng(const platform::Image& frame) {
  if (frame.Layout() != platform::PixelLayout::Bgr24 &&
      frame.Layout() != platform::PixelLayout::Bgra32)
    return {};
  PngPicture picture;
  picture.width = frame.Width();
  picture.height = frame.Height();
  // Three samples a pixel, widened before multiplying so that the product is not computed in int:
  // 4 x 2 pixels reserve 24.
  picture.samples.reserve(3 * std::size_t(frame.Width()) * std::size_t(frame.Height()));
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) {
      const platform::ColourValue c = frame.ReadPixel(x, y);
      for (int sample : {platform::Red(c), platform::Green(c), platform::Blue(c)})
        picture.samples.push_back(std::uint16_t(sample));
    }
  return EncodePng(picture);
}

} // namespace vodu::testing
