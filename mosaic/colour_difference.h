// Colour differences between 8-bit sRGB colours: CIEDE2000 on CIELAB (D65), Euclidean distance in
// Oklab, and Euclidean distance on the stored 8-bit values.
#pragma once

#include "platform/image.h"

namespace vodu::mosaic {

// The 8-bit channel value c (0..255) as linear light, 0..1, by the sRGB transfer curve.
double LinearFromSrgb(int c);

struct LabColour {
  double l = 0; // lightness, 0..100
  double a = 0;
  double b = 0;
};

// CIELAB of an sRGB colour, D65 white (the sRGB white point), white at L 100.
LabColour LabFromSrgb(platform::ColourValue c);

// CIEDE2000 with kL = kC = kH = 1, as Sharma, Wu and Dalal give it (their test pairs agree to
// 4 decimals). Symmetric, 0 for equal colours; about 1 is a just noticeable difference.
double Ciede2000(const LabColour& x, const LabColour& y);

struct OklabColour {
  double l = 0; // lightness, 0..1
  double a = 0;
  double b = 0;
};

OklabColour OklabFromSrgb(platform::ColourValue c);

// Oklab's cube root: within a unit or two of the last place of std::cbrt's, and faster. The
// nearest-colour table and its brute-force check both use it.
double OklabCubeRoot(double v);

// Oklab's two steps. Linear light (0..1 each) to the cone responses l, m, s: every coefficient is
// positive, so each response grows with every channel. Then the responses' cube roots to Oklab.
struct Lms {
  double l = 0, m = 0, s = 0;
};
Lms LmsFromLinear(double r, double g, double b);
OklabColour OklabFromCubeRoots(double l, double m, double s);

double OklabDistance(const OklabColour& x, const OklabColour& y);

// Euclidean distance of the red, green and blue values, 0..441.7.
double RgbDistance(platform::ColourValue x, platform::ColourValue y);

} // namespace vodu::mosaic
