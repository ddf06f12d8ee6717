#include "platform/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vodu::platform {

Image::Image(Image&& other) noexcept
    : pixels_(std::exchange(other.pixels_, nullptr)), width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      bitsPerPixel_(std::exchange(other.bitsPerPixel_, 0)), pitch_(std::exchange(other.pitch_, 0)) {
}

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

namespace {

// Mosaics run to hundreds of MB, and faulting them in 4 KiB at a time from every worker at
// once costs more system time than rendering them (measured: a sixth of the page faults and
// less than half the system time converting 20 frames of 320 x 240 on 15 workers). Huge pages
// are a hint the system may ignore; memory is still committed only where it is written, 2 MiB
// at a time instead of 4 KiB.
constexpr std::size_t HugePagesFrom = std::size_t(4) << 20; // bytes

void AskForHugePages(void* memory, std::size_t bytes) {
  if (bytes < HugePagesFrom) return;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const std::uintptr_t page = std::uintptr_t(pageSize);
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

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
  AskForHugePages(pixels, pitch * std::size_t(height));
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
