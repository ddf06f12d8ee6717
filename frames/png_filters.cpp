/*
 * Turns a row of pixels into PNG residuals and prices the candidate filters, with a byte loop,
 * SSE2 or AVX2 doing the arithmetic. FilterRow and RowFilterCosts work alike: they replace a null
 * upper row with zeros, swap a kernel that cannot run for the best one that can, then branch to
 * it. The costs go on to CheapestFilter or UpUnlessFarCheaper, whose answer is a filter that
 * FilterRow accepts. The processor check and the best kernel are worked out once and kept in
 * function-local statics.
 */
#include "frames/png_filters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "frames/png_filter_kernels.h"
#include "platform/image.h"

namespace vodu::frames {

// Built in png_filters_avx2.cpp with AVX2 enabled; run only where FilterKernelAvailable says so.
void FilterRowAvx2(const std::uint8_t* row, const std::uint8_t* above, int width, RowFilter filter,
                   std::uint8_t* out);
void SumRowFiltersAvx2(const std::uint8_t* row, const std::uint8_t* above, int width,
                       std::uint64_t (&sums)[4]);

namespace {

// The row above the top row: PNG predicts it from zeros. Any row is at most this long.
alignas(64) const std::uint8_t ZeroRow[4 * std::size_t(platform::MaxImageSide)] = {};

#if defined(__SSE2__)
// The 16-byte register type for the templates in png_filter_kernels.h. Their loop starts at byte
// 4, so a row needs 5 pixels (20 bytes) before one vector step runs; shorter rows go wholly byte
// by byte.
struct Sse2 {
  using R = __m128i;
  static constexpr std::size_t Bytes = 16;
  // Must accept any address: the kernels load from both row + i and row + i - 4, which cannot both
  // be 16-byte aligned.
  static R Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
  static void Store(std::uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<R*>(p), v); }
  static R Zero() { return _mm_setzero_si128(); }
  static R One() { return _mm_set1_epi8(1); }
  static R Sub(R a, R b) { return _mm_sub_epi8(a, b); }
  static R Min(R a, R b) { return _mm_min_epu8(a, b); }
  static R Max(R a, R b) { return _mm_max_epu8(a, b); }
  static R Eq(R a, R b) { return _mm_cmpeq_epi8(a, b); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R AndNot(R mask, R x) { return _mm_andnot_si128(mask, x); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R AddSat(R a, R b) { return _mm_adds_epu8(a, b); }
  static R Avg(R a, R b) { return _mm_avg_epu8(a, b); }
  // SSE2 has no byte shuffle, so red and blue trade places by 16-bit shifts within each pixel.
  // Bytes 1, 2, 3, 4 are 0x04030201: the masked 0x00030001 becomes 0x00010003, and with 0x04000200
  // put back the bytes read 3, 2, 1, 4.
  static R SwapRedBlue(R v) {
    const R redBlue = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
    const R greenAlpha = _mm_andnot_si128(_mm_set1_epi32(0x00FF00FF), v);
    return _mm_or_si128(greenAlpha,
                        _mm_or_si128(_mm_slli_epi32(redBlue, 16), _mm_srli_epi32(redBlue, 16)));
  }
  // |d| as a signed byte is min(d, -d) read unsigned (128 for -128); sad_epu8 sums 8 bytes.
  static R AddAbs(R sums, R d) {
    const R magnitude = _mm_min_epu8(d, _mm_sub_epi8(_mm_setzero_si128(), d));
    // Each of the two 64-bit lanes grows by at most 8 * 128 = 1024 a step, so a row cannot
    // overflow it.
    return _mm_add_epi64(sums, _mm_sad_epu8(magnitude, _mm_setzero_si128()));
  }
  static std::uint64_t Total(R sums) {
    return std::uint64_t(_mm_cvtsi128_si64(sums)) +
           std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
};
#endif

void FilterRowReference(const std::uint8_t* row, const std::uint8_t* above, int width,
                        RowFilter filter, std::uint8_t* out) {
  out[0] = std::uint8_t(filter);
  FilterBytes(row, above, 0, std::size_t(width) * 4, filter, out + 1);
}

void SumRowFiltersReference(const std::uint8_t* row, const std::uint8_t* above, int width,
                            std::uint64_t (&sums)[4]) {
  // SumBytes only adds, so the sums have to start from zero here.
  sums[0] = sums[1] = sums[2] = sums[3] = 0;
  SumBytes(row, above, 0, std::size_t(width) * 4, sums);
}

} // namespace

bool FilterKernelAvailable(FilterKernel kernel) {
  switch (kernel) {
  case FilterKernel::Reference: return true;
#if defined(__SSE2__)
  case FilterKernel::Sse2: return true;
#else
  case FilterKernel::Sse2: return false;
#endif
#if defined(VODU_AVX2_FILTERS)
  case FilterKernel::Avx2: {
    // A static local is initialised once even when several threads arrive together; later calls
    // just read it.
    static const bool available = __builtin_cpu_supports("avx2"); // and the OS saves ymm
    return available;
  }
#else
  case FilterKernel::Avx2: return false;
#endif
  }
  return false;
}

FilterKernel BestFilterKernel() {
  // Tried from the widest register down; Reference is available in every build, so the chain
  // always ends in a kernel that runs.
  static const FilterKernel best = FilterKernelAvailable(FilterKernel::Avx2) ? FilterKernel::Avx2
                                   : FilterKernelAvailable(FilterKernel::Sse2)
                                       ? FilterKernel::Sse2
                                       : FilterKernel::Reference;
  return best;
}

void FilterRow(FilterKernel kernel, const std::uint8_t* row, const std::uint8_t* above, int width,
               RowFilter filter, std::uint8_t* out) {
  // Against zeros Up leaves the bytes unchanged and Paeth predicts the left neighbour, as Sub
  // does. ZeroRow's length bounds the width allowed here.
  if (above == nullptr) above = ZeroRow;
  // Has to come before the switch: a kernel left out of the build has no case there and would
  // otherwise drop to the byte loop even where a faster one exists.
  if (!FilterKernelAvailable(kernel)) kernel = BestFilterKernel();
  switch (kernel) {
#if defined(VODU_AVX2_FILTERS)
  case FilterKernel::Avx2: FilterRowAvx2(row, above, width, filter, out); return;
#endif
#if defined(__SSE2__)
  case FilterKernel::Sse2: FilterRowWith<Sse2>(row, above, width, filter, out); return;
#endif
  default: FilterRowReference(row, above, width, filter, out); return;
  }
}

FilterCosts RowFilterCosts(FilterKernel kernel, const std::uint8_t* row, const std::uint8_t* above,
                           int width) {
  if (above == nullptr) above = ZeroRow;
  if (!FilterKernelAvailable(kernel)) kernel = BestFilterKernel();
  FilterCosts costs;
  switch (kernel) {
#if defined(VODU_AVX2_FILTERS)
  case FilterKernel::Avx2: SumRowFiltersAvx2(row, above, width, costs.of); break;
#endif
#if defined(__SSE2__)
  case FilterKernel::Sse2: SumWith<Sse2>(row, above, width, costs.of); break;
#endif
  default: SumRowFiltersReference(row, above, width, costs.of); break;
  }
  return costs;
}

RowFilter CheapestFilter(const FilterCosts& costs) {
  int best = 0;
  // The strict comparison keeps the earlier candidate on a tie: costs 5, 5, 7, 9 give Sub.
  for (int k = 1; k < 4; ++k)
    if (costs.of[k] < costs.of[best]) best = k;
  return CandidateFilters[best];
}

RowFilter UpUnlessFarCheaper(const FilterCosts& costs, int upPercent) {
  // A 32767-pixel row costs less than 2^24, so the product cannot overflow.
  std::uint64_t bar = costs.of[1] * std::uint64_t(std::clamp(upPercent, 0, 100)) / 100;
  RowFilter best = RowFilter::Up;
  // Index 1 is Up itself, which already set the bar. The bar drops to each winner's cost, so with
  // costs 40, 100, 30, 30 and 50 percent it goes 50, 40, 30 and Average wins; Paeth's equal 30 is
  // not below it. At 0 percent the bar is 0 and Up stays.
  for (int k : {0, 2, 3})
    if (costs.of[k] < bar) bar = costs.of[k], best = CandidateFilters[k];
  return best;
}

} // namespace vodu::frames
