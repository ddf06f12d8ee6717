#include "media/orientation.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace vodu::media {

Orientation OrientationOf(const std::int32_t* matrix) {
  if (matrix == nullptr) return {};
  // The scale (16.16 here, 2.30 in the third column) cancels out of the signs and the angle.
  double a = matrix[0];
  const double b = matrix[1];
  double c = matrix[3];
  const double d = matrix[4];
  Orientation orientation;
  if (a * d - b * c < 0) {
    // x' negated: undoing the mirror leaves the turn.
    orientation.mirror = true;
    a = -a;
    c = -c;
  }
  if (a == 0 && b == 0) return {};
  // Clockwise on the screen, where y points down: (1, 0) goes to (a, b).
  const long quarter = std::lround(std::atan2(b, a) / (M_PI / 2));
  orientation.turn = int(((quarter % 4) + 4) % 4) * 90;
  return orientation;
}

void OrientPixels(const std::uint8_t* from, int pitch, int w, int h, Orientation orientation,
                  platform::Image& to) {
  // The source pixel that lands at (x, y) is (sx0 + x ax + y ay, sy0 + x bx + y by).
  int sx0 = 0, ax = 1, ay = 0, sy0 = 0, bx = 0, by = 1;
  switch (orientation.turn) {
  case 90: sx0 = 0, ax = 0, ay = 1, sy0 = h - 1, bx = -1, by = 0; break;
  case 180: sx0 = w - 1, ax = -1, ay = 0, sy0 = h - 1, bx = 0, by = -1; break;
  case 270: sx0 = w - 1, ax = 0, ay = -1, sy0 = 0, bx = 1, by = 0; break;
  default: break;
  }
  if (orientation.mirror) {
    // x counts from the right: x becomes width - 1 - x.
    const int last = to.Width() - 1;
    sx0 += last * ax, ax = -ax;
    sy0 += last * bx, bx = -bx;
  }
  // The same walk in bytes: one step along a row of to, one down a column.
  const std::ptrdiff_t origin = std::ptrdiff_t(sy0) * pitch + std::ptrdiff_t(sx0) * 4;
  const std::ptrdiff_t stepX = std::ptrdiff_t(bx) * pitch + ax * 4;
  const std::ptrdiff_t stepY = std::ptrdiff_t(by) * pitch + ay * 4;
  for (int y = 0; y < to.Height(); ++y) {
    std::uint8_t* row = to.Row(y);
    std::ptrdiff_t at = origin + y * stepY;
    for (int x = 0; x < to.Width(); ++x, at += stepX)
      std::memcpy(row + std::ptrdiff_t(x) * 4, from + at, 4);
  }
}

} // namespace vodu::media
