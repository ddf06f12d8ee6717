// The row filters with AVX2. This file alone is compiled for AVX2 (frames/CMakeLists.txt);
// png_filters.cpp calls in only after checking the processor.
#if defined(VODU_AVX2_FILTERS)
#include <immintrin.h>

#include "frames/png_filter_kernels.h"

namespace vodu::frames {
namespace {

// The 32-byte register type for the same templates. The first vector step needs a row of 9 pixels
// (4 + 32 bytes); narrower rows are done by the byte loops.
struct Avx2 {
  using R = __m256i;
  static constexpr std::size_t Bytes = 32;
  static R Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
  static void Store(std::uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<R*>(p), v); }
  static R Zero() { return _mm256_setzero_si256(); }
  static R One() { return _mm256_set1_epi8(1); }
  static R Sub(R a, R b) { return _mm256_sub_epi8(a, b); }
  static R Min(R a, R b) { return _mm256_min_epu8(a, b); }
  static R Max(R a, R b) { return _mm256_max_epu8(a, b); }
  static R Eq(R a, R b) { return _mm256_cmpeq_epi8(a, b); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R AndNot(R mask, R x) { return _mm256_andnot_si256(mask, x); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R AddSat(R a, R b) { return _mm256_adds_epu8(a, b); }
  static R Avg(R a, R b) { return _mm256_avg_epu8(a, b); }
  static R SwapRedBlue(R v) {
    // The shuffle works within each 128-bit half and its indices count from that half's start, so
    // the 16-entry pattern is given twice. No pixel straddles the halves, as 16 is a multiple of
    // 4.
    const R order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
                                     3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    return _mm256_shuffle_epi8(v, order);
  }
  static R AddAbs(R sums, R d) {
    // The absolute value of -128 stays 0x80, which the unsigned sum reads as 128, the same as
    // AbsSigned. The result is four 64-bit partial sums.
    return _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_abs_epi8(d), _mm256_setzero_si256()));
  }
  static std::uint64_t Total(R sums) {
    // Folds the upper two partial sums onto the lower two, leaving two to add.
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return std::uint64_t(_mm_cvtsi128_si64(half)) +
           std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
  }
};

} // namespace

// These two functions have external linkage so that png_filters.cpp can call them, while the
// templates they instantiate stay internal to this build.
void FilterRowAvx2(const std::uint8_t* row, const std::uint8_t* above, int width, RowFilter filter,
                   std::uint8_t* out) {
  FilterRowWith<Avx2>(row, above, width, filter, out);
}

void SumRowFiltersAvx2(const std::uint8_t* row, const std::uint8_t* above, int width,
                       std::uint64_t (&sums)[4]) {
  SumWith<Avx2>(row, above, width, sums);
}

} // namespace vodu::frames
#endif
