/*
 * Hands frames::WriteFrame an encoder to call with the image and a sink, either the one-piece fast
 * encoder or one that passes bands to the pool.
 */
#include "convert/fast_frame.h"

#include "frames/fast_png_encoder.h"

namespace vodu::convert {

frames::WriteResult WriteFastFrame(const std::string& path, const platform::Image& mosaic,
                                   BandPool* pool) {
  if (pool == nullptr)
    return frames::WriteFrame(path, mosaic,
                              [](const platform::Image& image, platform::ByteSink& sink) {
                                return frames::EncodeFastPng(image, sink);
                              });
  return frames::WriteFrame(
      path, mosaic, [pool](const platform::Image& image, platform::ByteSink& sink) {
        // The number of bands follows from the picture's size alone, not from how many workers are
        // idle.
        frames::BandedPng png(image, frames::BandedPng::BandsFor(image.Width(), image.Height()));
        return pool->Write(png, sink);
      });
}

} // namespace vodu::convert
