#include "platform/image_scale_kernels.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vodu::platform {
namespace {

constexpr std::uint32_t OpaqueAlpha = 0xFF000000u; // alpha byte of a B, G, R, A pixel word
constexpr int Bias = 32768;                        // taken off the vertical sums
constexpr std::uint32_t Half = 1u << 15;           // rounds the 1/65536 sums to nearest

void SumRowsReference(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                      int width, std::int16_t* sums) {
  for (int s = 0; s < width; ++s)
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      for (int r = 0; r < count; ++r)
        sum += weights[r] * rows[r][4 * s + c];
      sums[PairedIndex(s, c)] = std::int16_t(sum - Bias);
    }
}

void FilterRowReference(const std::int16_t* sums, const std::int32_t* firstPair,
                        const std::int16_t* weights, int pairs, int width, std::uint8_t* out) {
  for (int t = 0; t < width; ++t, out += 4) {
    const std::int16_t* s = sums + 8 * std::ptrdiff_t(firstPair[t]);
    const std::int16_t* w = weights + 8 * std::ptrdiff_t(t) * pairs;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t sum = 0;
      for (int k = 0; k < pairs; ++k)
        for (int i = 8 * k + 2 * c; i < 8 * k + 2 * c + 2; ++i)
          sum += std::uint32_t(w[i]) * std::uint32_t(s[i] + Bias);
      out[c] = std::uint8_t((sum + Half) >> 16);
    }
    out[3] = 255;
  }
}

void CopyRowOpaqueReference(const std::uint8_t* row, int width, std::uint8_t* out) {
  for (int x = 0; x < 4 * width; x += 4) {
    out[x] = row[x], out[x + 1] = row[x + 1], out[x + 2] = row[x + 2];
    out[x + 3] = 255;
  }
}

#ifdef __SSE2__

// b g r a b' g' r' a' -> b b' g g' r r' a a'.
inline __m128i Paired(__m128i twoPixels) {
  return _mm_unpacklo_epi16(twoPixels, _mm_srli_si128(twoPixels, 8));
}

// Up to four source rows in one pass, so the sums row is loaded and stored once for every four
// rows read. Add: earlier rows went into sums already, pixel by pixel. Last: the group that
// leaves the row paired. The 16-bit lanes wrap, so starting from -32768 leaves each sum minus
// 32768.
template <int Count, bool Add, bool Last>
void SumRowGroup(const std::uint8_t* const* rows, const std::uint16_t* weights, int width,
                 std::int16_t* sums) {
  // Local copies: stores through __m128i may alias anything, the caller's arrays included.
  const std::uint8_t* row[Count];
  __m128i weight[Count];
  for (int r = 0; r < Count; ++r) {
    row[r] = rows[r];
    weight[r] = _mm_set1_epi16(short(weights[r]));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(short(-Bias));
  int s = 0;
  for (; s + 4 <= width; s += 4) {
    auto* sum = reinterpret_cast<__m128i*>(sums + 4 * s);
    __m128i low = Add ? _mm_loadu_si128(sum) : bias;
    __m128i high = Add ? _mm_loadu_si128(sum + 1) : bias;
    for (int r = 0; r < Count; ++r) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + 4 * s));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(four, zero), weight[r]));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(four, zero), weight[r]));
    }
    _mm_storeu_si128(sum, Last ? Paired(low) : low);
    _mm_storeu_si128(sum + 1, Last ? Paired(high) : high);
  }
  // The last 0 to 3 pixels, summed into a copy first: their places pixel by pixel and paired
  // overlap.
  int tail[12];
  const int values = 4 * (width - s);
  for (int i = 0; i < values; ++i) {
    int sum = Add ? sums[4 * s + i] : -Bias;
    for (int r = 0; r < Count; ++r)
      sum += weights[r] * row[r][4 * s + i];
    tail[i] = sum;
  }
  for (int i = 0; i < values; ++i)
    sums[Last ? PairedIndex(s + i / 4, i % 4) : std::size_t(4 * s + i)] = std::int16_t(tail[i]);
}

template <bool Add, bool Last>
void SumRowGroup(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                 int width, std::int16_t* sums) {
  switch (count) {
  case 1: return SumRowGroup<1, Add, Last>(rows, weights, width, sums);
  case 2: return SumRowGroup<2, Add, Last>(rows, weights, width, sums);
  case 3: return SumRowGroup<3, Add, Last>(rows, weights, width, sums);
  default: return SumRowGroup<4, Add, Last>(rows, weights, width, sums);
  }
}

void SumRowsSse2(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                 int width, std::int16_t* sums) {
  constexpr int Group = 4;
  if (count <= Group) return SumRowGroup<false, true>(rows, weights, count, width, sums);
  SumRowGroup<false, false>(rows, weights, Group, width, sums);
  int r = Group;
  for (; count - r > Group; r += Group)
    SumRowGroup<true, false>(rows + r, weights + r, Group, width, sums);
  SumRowGroup<true, true>(rows + r, weights + r, count - r, width, sums);
}

// One target pixel as 4 x 32 bits holding B, G, R, A in 0..255. Pairs is the pair count when it
// is fixed at compile time, 0 when it is taken from pairs.
template <int Pairs>
inline __m128i TargetPixel(const std::int16_t* sums, const std::int16_t* weights, int pairs) {
  if constexpr (Pairs != 0) pairs = Pairs;
  // The 32768 taken off each sum, times weights adding up to 256, comes back here with the
  // rounding half.
  __m128i total = _mm_set1_epi32(Bias * 256 + int(Half));
  for (int k = 0; k < pairs; ++k) {
    const __m128i two = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + 8 * k));
    const __m128i weight = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + 8 * k));
    total = _mm_add_epi32(total, _mm_madd_epi16(two, weight));
  }
  return _mm_srli_epi32(total, 16);
}

template <int Pairs>
void FilterRowPairs(const std::int16_t* sums, const std::int32_t* firstPair,
                    const std::int16_t* weights, int pairs, int width, std::uint8_t* out) {
  const auto pixel = [&](int t) {
    return TargetPixel<Pairs>(sums + 8 * std::ptrdiff_t(firstPair[t]),
                              weights + 8 * std::ptrdiff_t(t) * pairs, pairs);
  };
  const __m128i alpha = _mm_set1_epi32(int(OpaqueAlpha));
  int t = 0;
  for (; t + 4 <= width; t += 4) {
    const __m128i low = _mm_packs_epi32(pixel(t), pixel(t + 1));
    const __m128i high = _mm_packs_epi32(pixel(t + 2), pixel(t + 3));
    const __m128i four = _mm_or_si128(_mm_packus_epi16(low, high), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::ptrdiff_t(t)), four);
  }
  for (; t < width; ++t) {
    const __m128i one = pixel(t);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(one, one), one);
    const std::uint32_t word = std::uint32_t(_mm_cvtsi128_si32(packed)) | OpaqueAlpha;
    std::memcpy(out + 4 * std::ptrdiff_t(t), &word, sizeof word);
  }
}

void FilterRowSse2(const std::int16_t* sums, const std::int32_t* firstPair,
                   const std::int16_t* weights, int pairs, int width, std::uint8_t* out) {
  // A target pixel inside one source pixel or across two takes 1 or 2 pairs; shrinking by less
  // than 3 at most 3.
  switch (pairs) {
  case 1: return FilterRowPairs<1>(sums, firstPair, weights, pairs, width, out);
  case 2: return FilterRowPairs<2>(sums, firstPair, weights, pairs, width, out);
  case 3: return FilterRowPairs<3>(sums, firstPair, weights, pairs, width, out);
  default: return FilterRowPairs<0>(sums, firstPair, weights, pairs, width, out);
  }
}

void CopyRowOpaqueSse2(const std::uint8_t* row, int width, std::uint8_t* out) {
  const __m128i alpha = _mm_set1_epi32(int(OpaqueAlpha));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(pixels, alpha));
  }
  CopyRowOpaqueReference(row + 4 * x, width - x, out + 4 * x);
}

#endif

} // namespace

const ScaleLoops ReferenceScaleLoops = {SumRowsReference, FilterRowReference,
                                        CopyRowOpaqueReference};

#ifdef __SSE2__
const ScaleLoops FastestScaleLoops = {SumRowsSse2, FilterRowSse2, CopyRowOpaqueSse2};
#else
const ScaleLoops FastestScaleLoops = {SumRowsReference, FilterRowReference, CopyRowOpaqueReference};
#endif

} // namespace vodu::platform
