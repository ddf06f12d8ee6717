/*
 * Manages one block of pixel memory per image: when it can be reused, where a new one comes from
 * and how much clearing it needs. Create either keeps the held block or releases it and takes
 * another, from the page store at PagedFrom bytes and up, from calloc below that. paged_ records
 * which, since Release has to return the block to where it came from. In address-sanitizer builds
 * the spare bytes past the image are poisoned, so that touching them is reported.
 */
#include "platform/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/page_store.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VODU_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define VODU_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VODU_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define VODU_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#endif
#endif
#if !defined(VODU_POISON)
#define VODU_POISON(address, bytes) ((void)(address), (void)(bytes))
#define VODU_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace vodu::platform {

// The exchanges leave other empty, so its destructor frees nothing and the block keeps a single
// owner.
Image::Image(Image&& other) noexcept
    : pixels_(std::exchange(other.pixels_, nullptr)), capacity_(std::exchange(other.capacity_, 0)),
      paged_(std::exchange(other.paged_, false)), width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      bitsPerPixel_(std::exchange(other.bitsPerPixel_, 0)), pitch_(std::exchange(other.pitch_, 0)) {
}

Image& Image::operator=(Image&& other) noexcept {
  // On self-assignment, Release would drop the very pixels about to be taken over.
  if (this != &other) {
    Release();
    pixels_ = std::exchange(other.pixels_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    paged_ = std::exchange(other.paged_, false);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bitsPerPixel_ = std::exchange(other.bitsPerPixel_, 0);
    pitch_ = std::exchange(other.pitch_, 0);
  }
  return *this;
}

Image::~Image() { Release(); }

bool Image::Create(int width, int height, int bitsPerPixel, InitialPixels initial) {
  if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide ||
      (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    Release();
    return false;
  }
  const std::size_t pitch = std::size_t(width) * std::size_t(bitsPerPixel / 8);
  // At most 32767 * 32767 * 4 bytes, well inside size_t.
  const std::size_t bytes = pitch * std::size_t(height);
  // The held memory is kept on the terms the page store keeps its blocks: at most an eighth
  // larger than what is needed, so a memory budget that counts images stays right.
  const bool keep = pixels_ != nullptr && capacity_ >= bytes && capacity_ - bytes <= bytes / 8;
  // True only for a new block known to hold zeros; a kept block still has the old picture in it.
  bool zero = false;
  // With 4,000,000 bytes needed, a held block of up to 4,500,000 is kept and a larger one is
  // replaced.
  if (keep) {
    // The spare tail of the earlier image may be part of the new one.
    VODU_UNPOISON(pixels_, capacity_);
  } else {
    // Released before the new block is taken, so both are never held at once and a failed
    // allocation leaves the image empty.
    Release();
    if (bytes >= PagedFrom) {
      const PageBlock block = TakePages(bytes);
      if (block.data == nullptr) return false;
      pixels_ = block.data;
      capacity_ = block.bytes;
      paged_ = true;
      zero = block.zero;
    } else {
      // calloc leaves large blocks to fresh zero pages, so the memory is committed only where
      // it is written.
      pixels_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
      if (pixels_ == nullptr) return false;
      capacity_ = bytes;
      paged_ = false;
      zero = true;
    }
  }
  if (capacity_ > bytes) VODU_POISON(pixels_ + bytes, capacity_ - bytes);
  // A 24-bit image has no alpha byte, so OpaqueBlack means all zeros there and falls to the branch
  // below.
  if (bitsPerPixel == 32 && initial == InitialPixels::OpaqueBlack) {
    auto* words = reinterpret_cast<std::uint32_t*>(pixels_);
    std::fill_n(words, std::size_t(width) * std::size_t(height), 0xFF000000u);
  } else if (initial != InitialPixels::Unset && !zero) {
    std::memset(pixels_, 0, bytes);
  }
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  pitch_ = std::ptrdiff_t(pitch);
  return true;
}

void Image::Release() {
  // Unpoisoned over the full capacity, because the next user of the block may write anywhere in
  // it.
  if (pixels_ != nullptr) VODU_UNPOISON(pixels_, capacity_);
  if (paged_)
    GiveBackPages({pixels_, capacity_, false});
  else
    std::free(pixels_);
  pixels_ = nullptr;
  capacity_ = 0;
  paged_ = false;
  width_ = height_ = bitsPerPixel_ = 0;
  pitch_ = 0;
}

PixelLayout Image::Layout() const {
  if (Empty()) return PixelLayout::None;
  return bitsPerPixel_ == 32 ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
}

} // namespace vodu::platform
