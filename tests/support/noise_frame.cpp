/*
 * Fills 32-bit images with values computed from column, row and seed alone, so the same arguments
 * give the same pixels on every run, and saves them through the frame writer.
 */
#include "tests/support/noise_frame.h"

#include <cstdint>

#include "frames/png_writer.h"
#include "platform/image.h"

namespace vodu::testing {

bool WriteSeededFrame(const std::string& path, int width, int height, unsigned seed,
                      FrameAlpha alpha) {
  platform::Image image;
  if (!image.Create(width, height, 32)) return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.Row(y) + 4 * x;
      // Unsigned arithmetic wraps, so large coordinates are fine. At (0, 0) only the seed counts:
      // seed 1 gives 977, stored as bytes 209, 3, 0.
      const unsigned v = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u) ^ seed * 977u;
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
      p[3] = alpha == FrameAlpha::Varied ? std::uint8_t(v >> 24) : 255;
    }
  return frames::WriteFrame(path, image).Ok();
}

bool WriteNoiseFrame(const std::string& path, int side, unsigned seed) {
  platform::Image image;
  if (!image.Create(side, side, 32)) return false;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      std::uint8_t* p = image.Row(y) + 4 * x;
      std::uint32_t h = (std::uint32_t(x) * 0x9E3779B1u) ^ (std::uint32_t(y) * 0x85EBCA77u) ^ seed;
      // A product's low bits depend only on the low bits of its factors; the right shifts fold
      // high bits down into the three bytes stored.
      h ^= h >> 15;
      h *= 0x2C1B3C6Du;
      h ^= h >> 12;
      p[0] = std::uint8_t(h), p[1] = std::uint8_t(h >> 8), p[2] = std::uint8_t(h >> 16);
      p[3] = 255;
    }
  return frames::WriteFrame(path, image).Ok();
}

} // namespace vodu::testing
