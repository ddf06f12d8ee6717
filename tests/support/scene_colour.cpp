/*
 * Computes the colour of a point in the scene and, apart from it, a repeatable grain hashed from
 * the pixel's position.
 */
#include "tests/support/scene_colour.h"

#include <cstdint>

namespace vodu::testing {

std::array<int, 3> SceneColour(double u, double v, double sunX, double sunY) {
  const double du = u - sunX, dv = v - sunY;
  if (du * du + dv * dv < 0.01) return {250, 220, 90};
  if (v < 0.6) return {int(90 + 80 * v), int(140 + 60 * v), int(235 - 40 * v)};
  return {int(70 + 60 * u), int(120 - 50 * (v - 0.6)), 40};
}

int SceneGrain(int x, int y) {
  std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  // The remainder is 0..12, so taking 6 away centres the grain on zero.
  return int(h % 13) - 6;
}

} // namespace vodu::testing
