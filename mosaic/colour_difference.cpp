/*
 * Turns 8-bit sRGB colours into CIELAB or Oklab coordinates and measures how far apart two of them
 * are. Both conversions start from linear light, read from a 256-entry table that is built on
 * first use and constant afterwards. The Oklab conversion is made of a linear mix, a cube root and
 * a second mix, each also callable alone, so a caller running them in turn gets OklabFromSrgb's
 * numbers.
 */
#include "mosaic/colour_difference.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vodu::mosaic {
namespace {

constexpr double Degrees = 180.0 / std::numbers::pi;

// A cube root, replaced near black by a straight line. The two meet at t = (6/29)^3, where both
// give 6/29; t = 0 gives 4/29, which makes the lightness 116 * 4/29 - 16 = 0.
double LabF(double t) {
  constexpr double Delta = 6.0 / 29.0;
  return t > Delta * Delta * Delta ? std::cbrt(t) : t / (3 * Delta * Delta) + 4.0 / 29.0;
}

// Hue angle in degrees, 0..360; 0 for a colour without chroma.
double HueDegrees(double b, double a) {
  if (a == 0 && b == 0) return 0;
  const double h = std::atan2(b, a) * Degrees;
  return h < 0 ? h + 360 : h;
}

double Pow7(double x) {
  const double x2 = x * x;
  return x2 * x2 * x2 * x;
}

double Linear(int c) {
  const double v = c / 255.0;
  // The straight part covers the codes 0 to 10: 10 / 255 is 0.0392, 11 / 255 already 0.0431.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Every conversion reads the curve from here: the table builder converts millions of colours.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[std::size_t(c)] = Linear(c);
    return t;
  }();
  return table;
}

// The cube root of v >= 0 to within a unit or two of the last place, three times as fast as
// std::cbrt: the exponent's bits divided by 3 for a first guess (within 5 %), then two steps of
// Halley's method (each cubes the error) and one of Newton's. Oklab's responses lie in 0..1.
double CubeRoot(double v) {
  if (v <= 0) return 0;
  // Dividing the bits also divides the exponent's bias of 1023; the constant puts back roughly the
  // 682 that this takes away. For v = 1 the guess is about 0.983.
  double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) / 3 + 0x2A9F7893782DA1CEull);
  for (int step = 0; step < 2; ++step) {
    const double y3 = y * y * y;
    y *= (y3 + 2 * v) / (2 * y3 + v);
  }
  return y - (y * y * y - v) / (3 * y * y);
}

} // namespace

double OklabCubeRoot(double v) { return CubeRoot(v); }

// The mask keeps the index inside the table for any int: 256 reads entry 0.
double LinearFromSrgb(int c) { return LinearTable()[std::size_t(c & 0xFF)]; }

LabColour LabFromSrgb(platform::ColourValue c) {
  const double r = LinearFromSrgb(platform::Red(c));
  const double g = LinearFromSrgb(platform::Green(c));
  const double b = LinearFromSrgb(platform::Blue(c));
  // sRGB primaries to XYZ, each divided by the D65 white's own X, Y, Z.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  // Each XYZ row's coefficients sum to the white's value, so a grey has fx = fy = fz and its a and
  // b vanish up to rounding.
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double Ciede2000(const LabColour& x, const LabColour& y) {
  const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
  const double cMean7 = Pow7((c1 + c2) / 2);
  // Near 0.5 for greyish pairs and near 0 for vivid ones, so mainly weak colours get their a
  // stretched. Pow7(25) keeps the divisor above zero when both chromas are 0.
  const double g = 0.5 * (1 - std::sqrt(cMean7 / (cMean7 + Pow7(25.0))));
  const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
  const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
  const double hp1 = HueDegrees(x.b, a1), hp2 = HueDegrees(y.b, a2);

  const double dL = y.l - x.l;
  const double dC = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    // The shorter way round the circle: from hue 350 to 10 is -340, which becomes 20.
    dh = hp2 - hp1;
    if (dh > 180)
      dh -= 360;
    else if (dh < -180)
      dh += 360;
  }
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh / 2 / Degrees);

  const double lMean = (x.l + y.l) / 2;
  const double cpMean = (cp1 + cp2) / 2;
  double hMean = hp1 + hp2;
  // A colour without chroma has hue 0, so the sum is then already the other's hue. Hues more than
  // 180 apart are averaged across 0: 350 and 20 sum to 370 and give 5, not 185.
  if (cp1 * cp2 != 0) {
    if (std::abs(hp1 - hp2) <= 180)
      hMean /= 2;
    else
      hMean = hMean < 360 ? (hMean + 360) / 2 : (hMean - 360) / 2;
  }
  const double t =
      1 - 0.17 * std::cos((hMean - 30) / Degrees) + 0.24 * std::cos(2 * hMean / Degrees) +
      0.32 * std::cos((3 * hMean + 6) / Degrees) - 0.20 * std::cos((4 * hMean - 63) / Degrees);
  const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
  const double cpMean7 = Pow7(cpMean);
  const double rc = 2 * std::sqrt(cpMean7 / (cpMean7 + Pow7(25.0)));
  const double l50 = (lMean - 50) * (lMean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cpMean;
  const double sh = 1 + 0.015 * cpMean * t;
  const double rt = -std::sin(2 * dTheta / Degrees) * rc;
  const double tl = dL / sl, tc = dC / sc, th = dH / sh;
  // The last term can be negative, but dTheta is at most 30 degrees and rc below 2, so rt stays
  // within 1.74 of zero and cannot outweigh the squares.
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

Lms LmsFromLinear(double r, double g, double b) {
  return {0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b,
          0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b,
          0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b};
}

OklabColour OklabFromCubeRoots(double l, double m, double s) {
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

OklabColour OklabFromSrgb(platform::ColourValue c) {
  const Lms lms =
      LmsFromLinear(LinearFromSrgb(platform::Red(c)), LinearFromSrgb(platform::Green(c)),
                    LinearFromSrgb(platform::Blue(c)));
  return OklabFromCubeRoots(CubeRoot(lms.l), CubeRoot(lms.m), CubeRoot(lms.s));
}

double OklabDistance(const OklabColour& x, const OklabColour& y) {
  const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

double RgbDistance(platform::ColourValue x, platform::ColourValue y) {
  const int dr = platform::Red(x) - platform::Red(y);
  const int dg = platform::Green(x) - platform::Green(y);
  const int db = platform::Blue(x) - platform::Blue(y);
  return std::sqrt(double(dr * dr + dg * dg + db * db));
}

} // namespace vodu::mosaic
