#include "platform/image.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vodu::platform {

Image::Image(Image&& other) noexcept
    : pixels_(std::exchange(other.pixels_, nullptr)), width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      bitsPerPixel_(std::exchange(other.bitsPerPixel_, 0)), pitch_(std::exchange(other.pitch_, 0)) {}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    Release();
    pixels_ = std::exchange(other.pixels_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bitsPerPixel_ = std::exchange(other.bitsPerPixel_, 0);
    pitch_ = std::exchange(other.pitch_, 0);
  }
  return *this;
}

Image::~Image() { Release(); }

bool Image::Create(int width, int height, int bitsPerPixel, InitialPixels initial) {
  Release();
  if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide) return false;
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
  const std::size_t pitch = std::size_t(width) * std::size_t(bitsPerPixel / 8);
  // calloc leaves large blocks to fresh zero pages, so an image costs memory only where it is
  // written; at most 32767 * 32767 * 4 bytes, well inside size_t.
  auto* pixels = static_cast<std::uint8_t*>(std::calloc(pitch * std::size_t(height), 1));
  if (pixels == nullptr) return false;
  if (bitsPerPixel == 32 && initial == InitialPixels::OpaqueBlack) {
    auto* words = reinterpret_cast<std::uint32_t*>(pixels);
    std::fill_n(words, std::size_t(width) * std::size_t(height), 0xFF000000u);
  }
  pixels_ = pixels;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  pitch_ = std::ptrdiff_t(pitch);
  return true;
}

void Image::Release() {
  std::free(pixels_);
  pixels_ = nullptr;
  width_ = height_ = bitsPerPixel_ = 0;
  pitch_ = 0;
}

PixelLayout Image::Layout() const {
  if (Empty()) return PixelLayout::None;
  return bitsPerPixel_ == 32 ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
}

} // namespace vodu::platform
