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
                      std::size_t bytes, std::int16_t* sums) {
  for (std::size_t i = 0; i < bytes; ++i) {
    int sum = 0;
    for (int r = 0; r < count; ++r) sum += weights[r] * rows[r][i];
    sums[i] = std::int16_t(sum - Bias);
  }
}

void FilterRowReference(const std::int16_t* sums, const std::int32_t* first,
                        const std::uint16_t* weights, int taps, int width, std::uint8_t* out) {
  for (int t = 0; t < width; ++t, out += 4) {
    const std::int16_t* s = sums + 4 * std::ptrdiff_t(first[t]);
    const std::uint16_t* w = weights + std::ptrdiff_t(t) * taps;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t sum = 0;
      for (int k = 0; k < taps; ++k)
        sum += std::uint32_t(w[k]) * std::uint32_t(s[4 * k + c] + Bias);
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

// Up to four source rows in one pass, so the sums row is loaded and stored once for every four
// rows read. Add: the first rows of a target went into sums already. The 16-bit lanes wrap, so
// starting from -32768 leaves each sum minus 32768.
template <int Count, bool Add>
void SumRowGroup(const std::uint8_t* const* rows, const std::uint16_t* weights, std::size_t bytes,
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
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    auto* sum = reinterpret_cast<__m128i*>(sums + i);
    __m128i low = Add ? _mm_loadu_si128(sum) : bias;
    __m128i high = Add ? _mm_loadu_si128(sum + 1) : bias;
    for (int r = 0; r < Count; ++r) {
      const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + i));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes16, zero), weight[r]));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes16, zero), weight[r]));
    }
    _mm_storeu_si128(sum, low);
    _mm_storeu_si128(sum + 1, high);
  }
  for (; i < bytes; ++i) {
    int sum = Add ? sums[i] : -Bias;
    for (int r = 0; r < Count; ++r) sum += weights[r] * row[r][i];
    sums[i] = std::int16_t(sum);
  }
}

template <bool Add>
void SumRowGroup(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                 std::size_t bytes, std::int16_t* sums) {
  switch (count) {
  case 1: return SumRowGroup<1, Add>(rows, weights, bytes, sums);
  case 2: return SumRowGroup<2, Add>(rows, weights, bytes, sums);
  case 3: return SumRowGroup<3, Add>(rows, weights, bytes, sums);
  default: return SumRowGroup<4, Add>(rows, weights, bytes, sums);
  }
}

void SumRowsSse2(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
                 std::size_t bytes, std::int16_t* sums) {
  constexpr int Group = 4;
  SumRowGroup<false>(rows, weights, std::min(count, Group), bytes, sums);
  for (int r = Group; r < count; r += Group)
    SumRowGroup<true>(rows + r, weights + r, std::min(count - r, Group), bytes, sums);
}

// One target pixel, as 4 x 32 bits holding B, G, R, A in 0..255. Taps is the tap count when it
// is fixed at compile time, 0 when it is taken from taps.
template <int Taps>
inline __m128i TargetPixel(const std::int16_t* sums, const std::uint16_t* weights, int taps) {
  if constexpr (Taps != 0) taps = Taps;
  // The 32768 taken off each sum, times weights adding up to 256, comes back here with the
  // rounding half.
  __m128i total = _mm_set1_epi32(Bias * 256 + int(Half));
  for (int k = 0; k < taps; k += 2) {
    // Pixels s and s + 1 channel by channel (b0 b1 g0 g1 r0 r1 a0 a1), times (w0 w1) pairs.
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * k));
    const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
    std::int32_t pair;
    std::memcpy(&pair, weights + k, sizeof pair);
    total = _mm_add_epi32(total, _mm_madd_epi16(paired, _mm_set1_epi32(pair)));
  }
  return _mm_srli_epi32(total, 16);
}

template <int Taps>
void FilterRowTaps(const std::int16_t* sums, const std::int32_t* first,
                   const std::uint16_t* weights, int taps, int width, std::uint8_t* out) {
  const auto pixel = [&](int t) {
    return TargetPixel<Taps>(sums + 4 * std::ptrdiff_t(first[t]),
                             weights + std::ptrdiff_t(t) * taps, taps);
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

void FilterRowSse2(const std::int16_t* sums, const std::int32_t* first,
                   const std::uint16_t* weights, int taps, int width, std::uint8_t* out) {
  // Enlarging gives 2 taps, shrinking by less than 3 at most 4.
  switch (taps) {
  case 2: return FilterRowTaps<2>(sums, first, weights, taps, width, out);
  case 4: return FilterRowTaps<4>(sums, first, weights, taps, width, out);
  default: return FilterRowTaps<0>(sums, first, weights, taps, width, out);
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
const ScaleLoops FastestScaleLoops = ReferenceScaleLoops;
#endif

} // namespace vodu::platform
