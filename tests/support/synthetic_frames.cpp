/*
 * Computes test frames pixel by pixel from the position and the frame number k, with no stored
 * state, so the same arguments give the same frame again. The two generators and the resizer work
 * in doubles and hand their colours to one writer, which rounds them and stores them in the
 * image's byte order.
 */
#include "tests/support/synthetic_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vodu::testing {
namespace {

// Rounds before clamping: 255.6 becomes 256 and then 255, and -3 becomes 0, so noise near black or
// white cannot wrap round.
std::uint8_t ToByte(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

void Put(platform::Image& image, int x, int y, double r, double g, double b) {
  // The bytes of a pixel are stored as blue, green, red, while callers pass red first.
  std::uint8_t* p = image.Row(y) + 3 * x;
  p[0] = ToByte(b);
  p[1] = ToByte(g);
  p[2] = ToByte(r);
}

// A hash of (x, y, k) mapped to roughly normal noise of unit spread (sum of four uniforms).
double Grain(int x, int y, int k) {
  std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u ^
                    std::uint32_t(k) * 0xC2B2AE3Du;
  double sum = 0;
  for (int n = 0; n < 4; ++n) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    sum += double(h & 0xFFFF) / 65535.0;
  }
  return (sum - 2.0) * 1.73; // four uniforms on [0, 1] have spread 1 / 1.73 around 2
}

} // namespace

platform::Image PatternFrame(int width, int height, int k) {
  static constexpr double Bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                        {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                        {16, 16, 235},   {16, 16, 16}};
  platform::Image image;
  image.Create(width, height, 24);
  const int blockSide = std::max(2, height / 5);
  // Wraps so that the block stays inside the frame. At 320 x 240 it is 48 wide and moves 16 a
  // frame modulo 273, so k = 18 puts it at 288 - 273 = 15.
  const int blockX = (k * std::max(1, width / 20)) % std::max(1, width - blockSide + 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double fy = double(y) / height;
      double r, g, b;
      if (fy < 0.55) {
        const double* bar = Bars[std::min(7, x * 8 / width)];
        r = bar[0], g = bar[1], b = bar[2];
      } else if (fy < 0.7) {
        r = g = b = 255.0 * x / std::max(1, width - 1);
      } else {
        // At 320 x 240 the squares are 20 x 20; the max keeps the divisors from being 0 in tiny
        // frames.
        const bool dark = ((x / std::max(1, width / 16)) + (y / std::max(1, height / 12))) % 2;
        r = g = b = dark ? 40 : 200;
      }
      if (x >= blockX && x < blockX + blockSide && y >= height / 3 && y < height / 3 + blockSide)
        r = 255, g = 128, b = 0;
      Put(image, x, y, r, g, b);
    }
  return image;
}

platform::Image PhotographicFrame(int width, int height, int k) {
  constexpr double Tau = 2 * std::numbers::pi;
  platform::Image image;
  image.Create(width, height, 24);
  const double t = k * 0.03;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      // Light: a sky-to-ground fall-off with two slow waves over it.
      double light = 150 - 70 * v + 25 * std::sin(Tau * (0.7 * u + 0.4 * v + t)) +
                     15 * std::cos(Tau * (1.3 * u - 0.9 * v - 0.5 * t));
      double r = light * (1.05 + 0.15 * std::sin(Tau * (u + t))), g = light * 0.95,
             b = light * (0.85 + 0.25 * v);
      // Two soft round objects that drift.
      const double cx = 0.3 + 0.1 * std::sin(Tau * t), cy = 0.55;
      // Scaling the vertical part by height / width measures both directions in frame widths,
      // which keeps the object round when the frame is not square.
      const double d = std::hypot(u - cx, (v - cy) * height / width);
      // Fully covered up to 0.14 and clear from 0.16; halfway, at 0.15, the two colours mix
      // equally.
      const double cover = std::clamp((0.16 - d) / 0.02, 0.0, 1.0);
      r = r * (1 - cover) + (170 + 40 * v) * cover;
      g = g * (1 - cover) + (60 + 30 * u) * cover;
      b = b * (1 - cover) + 50 * cover;
      const double d2 =
          std::hypot(u - 0.72, (v - 0.35 - 0.05 * std::cos(Tau * t)) * height / width);
      const double cover2 = std::clamp((0.1 - d2) / 0.03, 0.0, 1.0);
      r = r * (1 - cover2) + 60 * cover2;
      g = g * (1 - cover2) + (120 + 50 * v) * cover2;
      b = b * (1 - cover2) + 170 * cover2;
      // The three values 3k, 3k + 1 and 3k + 2 give each channel a grain of its own, and the next
      // frame starts at the next unused one.
      Put(image, x, y, r + 3 * Grain(x, y, 3 * k), g + 3 * Grain(x, y, 3 * k + 1),
          b + 3 * Grain(x, y, 3 * k + 2));
    }
  return image;
}

platform::Image ResizeFrame(const platform::Image& source, int width, int height) {
  platform::Image image;
  image.Create(width, height, 24);
  const int bytes = source.BitsPerPixel() / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Maps pixel centres: going from 4 columns to 2, x = 0 reads at 0.5, midway between the
      // first two. When enlarging, the first column would fall at a negative place, so it is held
      // at 0.
      const double sx = std::max(0.0, (x + 0.5) * source.Width() / width - 0.5);
      const double sy = std::max(0.0, (y + 0.5) * source.Height() / height - 0.5);
      const int x0 = std::min(int(sx), source.Width() - 1),
                y0 = std::min(int(sy), source.Height() - 1);
      // At the last column or row the neighbour is the pixel itself, so nothing outside the source
      // is read.
      const int x1 = std::min(x0 + 1, source.Width() - 1),
                y1 = std::min(y0 + 1, source.Height() - 1);
      const double fx = sx - x0, fy = sy - y0;
      double c[3];
      for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int px, int py) { return double(source.Row(py)[px * bytes + ch]); };
        c[ch] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
      }
      Put(image, x, y, c[2], c[1], c[0]);
    }
  return image;
}

} // namespace vodu::testing
