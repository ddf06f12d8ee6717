// PNG row filters over a 32-bit mosaic: the rows as a PNG stream holds them, each residual
// byte the pixel's byte minus a prediction from its left, upper and upper-left neighbours.
//
// The source rows are blue, green, red, alpha and the stream's are red, green, blue, alpha.
// Every filter of a 4-byte pixel predicts a byte from bytes of the same channel only, so the
// residuals are computed on the stored order and exchanged afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::frames {

// The filter type byte that starts every filtered row.
enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Bytes of one filtered row: the filter type, then 4 bytes a pixel.
inline constexpr std::size_t FilteredRowBytes(int width) { return 1 + 4 * std::size_t(width); }

// Which implementation runs a filter. All give the same bytes.
enum class FilterKernel {
  Reference, // one byte at a time, as the PNG format defines the filters
  Sse2,      // 16 bytes (4 pixels) a step
  Avx2,      // 32 bytes (8 pixels) a step
};

// True when this processor (and this build) can run the kernel. The functions below run the
// best available kernel in place of one that is not.
bool FilterKernelAvailable(FilterKernel kernel);

// The fastest available kernel.
FilterKernel BestFilterKernel();

// Contract shared by the functions below: row and above are width (1 .. 32767) pixels of blue,
// green, red, alpha; above is the row over row, or null for the top row of an image, which
// PNG predicts from zeros.

// Writes FilteredRowBytes(width) bytes to out: the filter type, then the residuals in red,
// green, blue, alpha order.
void FilterRow(FilterKernel kernel, const std::uint8_t* row, const std::uint8_t* above, int width,
               RowFilter filter, std::uint8_t* out);

// The candidate filters for a row, in the order their costs are kept and ties are broken.
inline constexpr RowFilter CandidateFilters[4] = {RowFilter::Sub, RowFilter::Up, RowFilter::Average,
                                                  RowFilter::Paeth};

// For each of CandidateFilters, the sum of the absolute values of the row's residuals read as
// signed bytes: a cheap stand-in for how well the row deflates under that filter.
struct FilterCosts {
  std::uint64_t of[4] = {};
};
FilterCosts RowFilterCosts(FilterKernel kernel, const std::uint8_t* row, const std::uint8_t* above,
                           int width);

// The candidate of least cost, the earlier on a tie.
RowFilter CheapestFilter(const FilterCosts& costs);

// Up, unless another candidate costs less than upPercent (0..100) percent of Up's cost: then
// the cheapest of those, the earlier on a tie. 0 is always Up; 100 is CheapestFilter except
// that a tie with Up goes to Up.
RowFilter UpUnlessFarCheaper(const FilterCosts& costs, int upPercent);

} // namespace vodu::frames
