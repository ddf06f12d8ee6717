// Image objects and the numbered image slots.
//
// An image is plain memory: a width, a height, a pitch and a pixel layout. Rows are stored
// top-down (the first stored row is the top row of the picture) and follow each other without
// gaps, so a 32-bit image can be handed to a PNG writer or a window row by row as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::platform {

// A colour as the pixel read returns it: red in bits 0-7, green 8-15, blue 16-23; bits 24-31
// are zero in every read, whatever the pixel's alpha.
using ColourValue = std::uint32_t;

inline constexpr int Red(ColourValue c) { return int(c & 0xFF); }
inline constexpr int Green(ColourValue c) { return int((c >> 8) & 0xFF); }
inline constexpr int Blue(ColourValue c) { return int((c >> 16) & 0xFF); }

// Sides are held as signed 16-bit numbers, so no image is wider or higher than this.
inline constexpr int MaxImageSide = 32767;

// Layout codes. Both store rows top-down with no padding between rows.
enum class PixelLayout : int {
  None = 0,    // empty image
  Bgr24 = 24,  // 3 bytes per pixel: blue, green, red
  Bgra32 = 64, // 4 bytes per pixel: blue, green, red, alpha
};

// What a new image's pixels hold before anything is written.
enum class InitialPixels {
  OpaqueBlack, // every byte 0 except alpha 255 (32-bit images); what drawing code expects
  Zero,        // all bytes 0; memory fresh from the system is committed lazily, page by page, as
               // rows are written (memory the image already held is cleared)
  Unset,       // whatever the memory holds (an earlier image's bytes when reused): for a writer
               // that sets every byte before anything reads one
};

class Image {
public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  ~Image();

  // Makes a new image in place of the held one. Fails (and leaves the image empty) when a side
  // is outside 1..MaxImageSide, bitsPerPixel is not 24 or 32, or memory runs out. The memory
  // the image holds is kept when it has the room, at most an eighth more than the new image
  // needs; otherwise it is released first. Images of PagedFrom bytes or more take their memory
  // from the page store (platform/page_store.h) and give it back there, so a frame's mosaic
  // reuses pages an earlier one faulted in.
  bool Create(int width, int height, int bitsPerPixel,
              InitialPixels initial = InitialPixels::OpaqueBlack);
  void Release();

  bool Empty() const { return pixels_ == nullptr; }
  int Width() const { return width_; }   // 0 when empty
  int Height() const { return height_; } // 0 when empty
  int BitsPerPixel() const { return bitsPerPixel_; }
  PixelLayout Layout() const;
  std::ptrdiff_t Pitch() const { return pitch_; } // bytes from one row to the next
  std::size_t ByteSize() const { return std::size_t(pitch_) * std::size_t(height_); }

  std::uint8_t* Pixels() { return pixels_; }
  const std::uint8_t* Pixels() const { return pixels_; }
  std::uint8_t* Row(int y) { return pixels_ + std::ptrdiff_t(y) * pitch_; }
  const std::uint8_t* Row(int y) const { return pixels_ + std::ptrdiff_t(y) * pitch_; }

  // The stored red, green and blue of the pixel at column x, row y from the top left, alpha
  // ignored. x and y must lie inside the image.
  ColourValue ReadPixel(int x, int y) const {
    const std::uint8_t* p = Row(y) + std::ptrdiff_t(x) * (bitsPerPixel_ / 8);
    return ColourValue(p[2]) | ColourValue(p[1]) << 8 | ColourValue(p[0]) << 16;
  }

private:
  std::uint8_t* pixels_ = nullptr;
  std::size_t capacity_ = 0; // bytes held at pixels_
  bool paged_ = false;       // held from the page store, not from malloc
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  std::ptrdiff_t pitch_ = 0;
};

// The numbered places that hold the program's two images.
enum class Slot : int {
  Source = 1, // the template at start-up, afterwards the latest decoded frame
  Brick = 2,  // the rendered mosaic, 16 times the source in each direction, 32 bits per pixel
};

struct ImageSlots {
  Image source;
  Image brick;

  Image& operator[](Slot slot) { return slot == Slot::Source ? source : brick; }
};

} // namespace vodu::platform
