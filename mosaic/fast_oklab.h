// Oklab in single precision, for palette mapping's hold and change tests only (the nearest
// colour itself comes from NearestColourTable, in double precision): a table for the transfer
// curve and a cube root of one Halley step, within 1e-4 of OklabFromSrgb in every component, in
// a small part of its time.
#pragma once

#include <cstddef>

#include "platform/image.h"

namespace vodu::mosaic {

struct FastLab {
  float l = 0, a = 0, b = 0;
};

FastLab FastOklab(platform::ColourValue c);

// The transfer curve FastOklab takes each channel through: 256 linear-light values.
const float* LinearLightTable();

// FastOklab of each of count colours into labs, the same values bit for bit (the same
// operations in the same order), eight colours at a time where the processor has AVX2, four
// where it has SSE2.
void FastOklabOfMany(const platform::ColourValue* colours, std::size_t count, FastLab* labs);

inline float FastDistance(const FastLab& x, const FastLab& y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return __builtin_sqrtf(dl * dl + da * da + db * db);
}

} // namespace vodu::mosaic
