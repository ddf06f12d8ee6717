/*
 * Converts colours to Oklab in single precision, one at a time or in bulk. The bulk path takes
 * eights with AVX2 where the processor has it, then fours with SSE2, and leaves the rest to the
 * scalar FastOklab. They share one table of linear light and follow the same steps: mix to cone
 * responses, cube root, mix to Oklab. A change to a coefficient or to the root therefore has to be
 * made in the scalar and the vector code alike.
 */
#include "mosaic/fast_oklab.h"

#include <array>
#include <bit>
#include <cstdint>

#include "mosaic/colour_difference.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "mosaic/fast_oklab_wide.h"

namespace vodu::mosaic {
namespace {

const std::array<float, 256>& LinearLight() {
  static const auto table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v)
      t[std::size_t(v)] = float(LinearFromSrgb(v));
    // Rounded from the double-precision curve, so both conversions start from the same values.
    return t;
  }();
  return table;
}

// Cube root: an exponent-thirding first guess from the bits (within 4 %), then one step of
// Halley's method, which cubes the error (about 1e-5 left).
float CubeRoot(float v) {
  if (v <= 0) return 0.0f;
  const float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) / 3 + CubeRootBias);
  const float y3 = y * y * y;
  // One division in all; CubeRoot4 does these operations in the same order.
  return y * (y3 + 2 * v) / (2 * y3 + v);
}

#ifdef __SSE2__
__m128 CubeRoot4(__m128 v) {
  // The bits divided by 3 exactly: (x * 0xAAAAAAAB) >> 33 for every 32-bit x, two lanes a
  // multiply.
  const __m128i bits = _mm_castps_si128(v);
  const __m128i third = _mm_set1_epi32(int(0xAAAAAAABu));
  // _mm_mul_epu32 multiplies only lanes 0 and 2, into 64-bit products. For x = 12 the product is
  // 34359738372, and shifted right by 33 it is 4.
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(bits, third), 33);
  // Lanes 1 and 3 are moved down to be multiplied. Their quotients fit 32 bits, so shifting them
  // back up and joining them with the even ones overlaps nothing.
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(bits, 32), third), 33);
  const __m128i quotient = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  const __m128 y = _mm_castsi128_ps(_mm_add_epi32(quotient, _mm_set1_epi32(int(CubeRootBias))));
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
  const __m128 root = _mm_div_ps(_mm_mul_ps(y, _mm_add_ps(y3, _mm_mul_ps(two, v))),
                                 _mm_add_ps(_mm_mul_ps(two, y3), v));
  // Stands in for the scalar early return: the comparison gives all ones where v > 0 and zeros
  // elsewhere, so a black lane becomes 0 whatever the division gave.
  return _mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), root);
}

// a * x + b * y + c * z, added left to right as the scalar form does.
__m128 Sum3(float a, __m128 x, float b, __m128 y, float c, __m128 z) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)),
                    _mm_mul_ps(_mm_set1_ps(c), z));
}

// a * x + b * y - c * z.
__m128 SumLess(float a, __m128 x, float b, __m128 y, float c, __m128 z) {
  // Callers pass c as a positive number; the minus sign of the matrix entry is in the subtraction.
  return _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)),
                    _mm_mul_ps(_mm_set1_ps(c), z));
}

// a * x - b * y + c * z.
__m128 LessSum(float a, __m128 x, float b, __m128 y, float c, __m128 z) {
  return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)),
                    _mm_mul_ps(_mm_set1_ps(c), z));
}
#endif

#if defined(VODU_WIDE_OKLAB)
// FastOklabOfMany's loop eight colours at a time; returns how many it did (a multiple of 8).
__attribute__((target("avx2"))) std::size_t OklabOfEights(const platform::ColourValue* colours,
                                                          std::size_t count, FastLab* labs) {
  const float* linear = LinearLightTable();
  std::size_t k = 0;
  // Only whole groups are read, so nothing past count is touched: 13 colours give one round and a
  // return value of 8.
  for (; k + 8 <= count; k += 8) {
    const wide::Lab8 lab8 =
        wide::FastOklab8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + k)), linear);
    // The aligned stores need this alignment; the input, loaded unaligned, needs none.
    alignas(32) float lab[3][8];
    _mm256_store_ps(lab[0], lab8.l);
    _mm256_store_ps(lab[1], lab8.a);
    _mm256_store_ps(lab[2], lab8.b);
    for (int i = 0; i < 8; ++i)
      labs[k + std::size_t(i)] = {lab[0][i], lab[1][i], lab[2][i]};
  }
  return k;
}
#endif

} // namespace

// The table is static, so the pointer stays valid; it has 256 entries, indexed by channel value.
const float* LinearLightTable() { return LinearLight().data(); }

FastLab FastOklab(platform::ColourValue c) {
  const auto& linear = LinearLight();
  const float r = linear[std::size_t(platform::Red(c))];
  const float g = linear[std::size_t(platform::Green(c))];
  const float b = linear[std::size_t(platform::Blue(c))];
  // The same coefficients as LmsFromLinear, rounded to float.
  const float l = CubeRoot(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = CubeRoot(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = CubeRoot(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

void FastOklabOfMany(const platform::ColourValue* colours, std::size_t count, FastLab* labs) {
  // The first colour not yet converted, handed from loop to loop. With 15 colours AVX2 does 8,
  // SSE2 4 and the scalar loop 3; without AVX2 the split is 12 and 3.
  std::size_t k = 0;
#if defined(VODU_WIDE_OKLAB)
  // Asked once and kept. OklabOfEights is compiled for AVX2 and must not run on a processor
  // without it.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) k = OklabOfEights(colours, count, labs);
#endif
#ifdef __SSE2__
  const auto& linear = LinearLight();
  for (; k + 4 <= count; k += 4) {
    // Captures k by reference, so it reads the current four colours. _mm_setr_ps puts colours[k]
    // in lane 0, which is why lane i later belongs to labs[k + i].
    const auto load = [&](auto channel) {
      return _mm_setr_ps(linear[std::size_t(channel(colours[k]))],
                         linear[std::size_t(channel(colours[k + 1]))],
                         linear[std::size_t(channel(colours[k + 2]))],
                         linear[std::size_t(channel(colours[k + 3]))]);
    };
    const __m128 r = load(platform::Red), g = load(platform::Green), b = load(platform::Blue);
    const __m128 l = CubeRoot4(Sum3(0.4122214708f, r, 0.5363325363f, g, 0.0514459929f, b));
    const __m128 m = CubeRoot4(Sum3(0.2119034982f, r, 0.6806995451f, g, 0.1073969566f, b));
    const __m128 s = CubeRoot4(Sum3(0.0883024619f, r, 0.2817188376f, g, 0.6299787005f, b));
    alignas(16) float lab[3][4];
    // The helper is chosen by the signs of the matrix row: SumLess where the third entry is
    // negative, LessSum where the second is.
    _mm_store_ps(lab[0], SumLess(0.2104542553f, l, 0.7936177850f, m, 0.0040720468f, s));
    _mm_store_ps(lab[1], LessSum(1.9779984951f, l, 2.4285922050f, m, 0.4505937099f, s));
    _mm_store_ps(lab[2], SumLess(0.0259040371f, l, 0.7827717662f, m, 0.8086757660f, s));
    for (int i = 0; i < 4; ++i)
      labs[k + std::size_t(i)] = {lab[0][i], lab[1][i], lab[2][i]};
  }
#endif
  // At most three colours are left after the SSE2 loop; without SSE2 this loop does whatever
  // remains.
  for (; k < count; ++k)
    labs[k] = FastOklab(colours[k]);
}

} // namespace vodu::mosaic
