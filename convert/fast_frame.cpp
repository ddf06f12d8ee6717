#include "convert/fast_frame.h"

#include "frames/fast_png_encoder.h"

namespace vodu::convert {

platform::ReplaceResult WriteFastFrame(const std::string& path, const platform::Image& mosaic,
                                       BandPool* pool) {
  return platform::ReplaceFile(path, [&](platform::ByteSink& sink) {
    if (pool == nullptr) return frames::EncodeFastPng(mosaic, sink);
    frames::BandedPng png(mosaic, frames::BandedPng::BandsFor(mosaic.Width(), mosaic.Height()));
    return pool->Write(png, sink);
  });
}

} // namespace vodu::convert
