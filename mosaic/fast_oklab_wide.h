// FastOklab eight colours at a time with AVX2, for the loops that want the values in registers
// (FastOklabOfMany, the palette mapping's hold tests). The same operations in the same order as
// the single form, so the same values bit for bit; the functions add AVX2 alone, not FMA, so a
// multiply and an add stay two roundings.
#pragma once

#include <cstdint>

namespace vodu::mosaic {

// The cube root's first guess from a float's bits: a third of the bits plus this, which puts a
// third of the exponent bias back (within 4 %).
inline constexpr std::uint32_t CubeRootBias = 709921077u;

} // namespace vodu::mosaic

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VODU_WIDE_OKLAB 1

namespace vodu::mosaic::wide {

struct Lab8 {
  __m256 l, a, b;
};

// table[index] for each lane, by eight plain loads: on the processors measured here the AVX2
// gather instruction took about twice as long for tables in the cache.
template <typename Entry>
__attribute__((target("avx2"))) inline __m256i Lookup8(const Entry* table, __m256i index) {
  alignas(32) std::uint32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  return _mm256_setr_epi32(int(table[at[0]]), int(table[at[1]]), int(table[at[2]]),
                           int(table[at[3]]), int(table[at[4]]), int(table[at[5]]),
                           int(table[at[6]]), int(table[at[7]]));
}

__attribute__((target("avx2"))) inline __m256 Lookup8(const float* table, __m256i index) {
  alignas(32) std::uint32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  return _mm256_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]], table[at[4]],
                        table[at[5]], table[at[6]], table[at[7]]);
}

// The first guess, then one step of Halley's method. The bits are divided by 3 exactly:
// (x * 0xAAAAAAAB) >> 33 for every 32-bit x, four lanes a multiply.
__attribute__((target("avx2"))) inline __m256 CubeRoot8(__m256 v) {
  const __m256i bits = _mm256_castps_si256(v);
  const __m256i third = _mm256_set1_epi32(int(0xAAAAAAABu));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(bits, third), 33);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(bits, 32), third), 33);
  const __m256i quotient = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
  const __m256 y =
      _mm256_castsi256_ps(_mm256_add_epi32(quotient, _mm256_set1_epi32(int(CubeRootBias))));
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 y3 = _mm256_mul_ps(_mm256_mul_ps(y, y), y);
  const __m256 root = _mm256_div_ps(_mm256_mul_ps(y, _mm256_add_ps(y3, _mm256_mul_ps(two, v))),
                                    _mm256_add_ps(_mm256_mul_ps(two, y3), v));
  return _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ), root);
}

// a * x + b * y + c * z, with the signs of b and c given, added left to right.
template <bool MinusB, bool MinusC>
__attribute__((target("avx2"))) inline __m256 Combine8(float a, __m256 x, float b, __m256 y,
                                                       float c, __m256 z) {
  const __m256 ax = _mm256_mul_ps(_mm256_set1_ps(a), x), by = _mm256_mul_ps(_mm256_set1_ps(b), y);
  const __m256 first = MinusB ? _mm256_sub_ps(ax, by) : _mm256_add_ps(ax, by);
  const __m256 cz = _mm256_mul_ps(_mm256_set1_ps(c), z);
  return MinusC ? _mm256_sub_ps(first, cz) : _mm256_add_ps(first, cz);
}

// FastOklab of the eight colours (platform::ColourValue lanes); linear: LinearLightTable().
__attribute__((target("avx2"))) inline Lab8 FastOklab8(__m256i colours, const float* linear) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 r = Lookup8(linear, _mm256_and_si256(colours, byte));
  const __m256 g = Lookup8(linear, _mm256_and_si256(_mm256_srli_epi32(colours, 8), byte));
  const __m256 b = Lookup8(linear, _mm256_and_si256(_mm256_srli_epi32(colours, 16), byte));
  const __m256 l =
      CubeRoot8(Combine8<false, false>(0.4122214708f, r, 0.5363325363f, g, 0.0514459929f, b));
  const __m256 m =
      CubeRoot8(Combine8<false, false>(0.2119034982f, r, 0.6806995451f, g, 0.1073969566f, b));
  const __m256 s =
      CubeRoot8(Combine8<false, false>(0.0883024619f, r, 0.2817188376f, g, 0.6299787005f, b));
  return {Combine8<false, true>(0.2104542553f, l, 0.7936177850f, m, 0.0040720468f, s),
          Combine8<true, false>(1.9779984951f, l, 2.4285922050f, m, 0.4505937099f, s),
          Combine8<false, true>(0.0259040371f, l, 0.7827717662f, m, 0.8086757660f, s)};
}

} // namespace vodu::mosaic::wide

#endif
