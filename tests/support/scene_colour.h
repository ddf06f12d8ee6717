// The picture of a short outdoor scene that the benchmarks convert and save: sky, a sun, ground
// and a fixed grain, as a camera or renderer would export it.
#pragma once

#include <array>

namespace vodu::testing {

// Red, green and blue at (u, v), both 0..1 across and down the picture, with the sun's centre at
// (sunX, sunY): the sun is a disc of radius 0.1, the sky above v = 0.6 lightens downwards, the
// ground below it changes across. 0..255 each, before the grain.
std::array<int, 3> SceneColour(double u, double v, double sunX, double sunY);

// A grain of -6..6 that belongs to pixel (x, y) and stays the same in every frame.
int SceneGrain(int x, int y);

} // namespace vodu::testing
