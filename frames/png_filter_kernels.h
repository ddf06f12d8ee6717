// The vector body of the row filters, written once over a register type V and compiled once
// per instruction set (png_filters.cpp for SSE2, png_filters_avx2.cpp for AVX2). Everything
// here has internal linkage, so code built for AVX2 never stands in for the SSE2 build.
//
// V provides, on registers of V::Bytes unsigned bytes: Load, Store (unaligned), Sub (wrapping),
// Min, Max, Eq (all-ones where equal), And, AndNot (~mask & x), Or, Xor, AddSat (saturating),
// Avg ((a + b + 1) / 2), One (every byte 1), SwapRedBlue (bytes 0 and 2 of every 4), AddAbs
// (adds the absolute values of the bytes read as signed into an accumulator), Total.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/png_filters.h"

namespace vodu::frames {
namespace {

inline std::uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// x's residual under filter, from its left (a), upper (b) and upper-left (c) neighbours.
inline std::uint8_t ResidualByte(RowFilter filter, int x, int a, int b, int c) {
  switch (filter) {
  case RowFilter::None: return std::uint8_t(x);
  case RowFilter::Sub: return std::uint8_t(x - a);
  case RowFilter::Up: return std::uint8_t(x - b);
  case RowFilter::Average: return std::uint8_t(x - (a + b) / 2);
  case RowFilter::Paeth: return std::uint8_t(x - PaethPredictor(a, b, c));
  }
  return std::uint8_t(x);
}

inline std::uint32_t AbsSigned(std::uint8_t residual) {
  return residual < 128 ? residual : 256u - residual;
}

// The residuals of Paeth's predictor in 8-bit lanes. |a + b - 2c| can reach 510, but only
// its comparison with |b - c| and |a - c| matters: when b - c and a - c have the same sign it
// is their sum, which is never below either, so saturating at 255 keeps every comparison;
// otherwise it is the difference of the two, which fits.
template <class V>
typename V::R PaethResidual(typename V::R x, typename V::R a, typename V::R b, typename V::R c) {
  const auto pa = V::Sub(V::Max(b, c), V::Min(b, c)); // |b - c|
  const auto pb = V::Sub(V::Max(a, c), V::Min(a, c)); // |a - c|
  const auto aAtLeastC = V::Eq(V::Max(a, c), a);
  const auto bAtLeastC = V::Eq(V::Max(b, c), b);
  const auto sameSign = V::Eq(aAtLeastC, bAtLeastC);
  const auto pc = V::Or(V::And(sameSign, V::AddSat(pa, pb)),
                        V::AndNot(sameSign, V::Sub(V::Max(pa, pb), V::Min(pa, pb))));
  const auto useA = V::And(V::Eq(V::Min(pa, pb), pa), V::Eq(V::Min(pa, pc), pa));
  const auto useB = V::Eq(V::Min(pb, pc), pb);
  const auto bOrC = V::Or(V::And(useB, b), V::AndNot(useB, c));
  return V::Sub(x, V::Or(V::And(useA, a), V::AndNot(useA, bOrC)));
}

template <class V, RowFilter Filter>
typename V::R Residual(typename V::R x, typename V::R a, typename V::R b, typename V::R c) {
  if constexpr (Filter == RowFilter::Sub) return V::Sub(x, a);
  if constexpr (Filter == RowFilter::Up) return V::Sub(x, b);
  if constexpr (Filter == RowFilter::Average) {
    // Avg rounds up; the floor PNG wants is one less where a + b is odd.
    return V::Sub(x, V::Sub(V::Avg(a, b), V::And(V::Xor(a, b), V::One())));
  }
  if constexpr (Filter == RowFilter::Paeth) return PaethResidual<V>(x, a, b, c);
  return x;
}

// Bytes [begin, end) of a row, one at a time; begin is 0 or at least 4.
inline void FilterBytes(const std::uint8_t* row, const std::uint8_t* above, std::size_t begin,
                        std::size_t end, RowFilter filter, std::uint8_t* out) {
  for (std::size_t i = begin; i < end; ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    const int c = i >= 4 ? above[i - 4] : 0;
    // Byte i of the stored pixel lands at byte (i ^ 2) when it is blue or red, i otherwise.
    const std::size_t to = (i & 1) == 0 ? i ^ 2 : i;
    out[to] = ResidualByte(filter, row[i], a, above[i], c);
  }
}

// The vector body covers pixels 1 .. while a whole register fits, so every load of a left
// neighbour stays inside the row; pixel 0 and the tail go byte by byte.
template <class V, RowFilter Filter>
void FilterRowVector(const std::uint8_t* row, const std::uint8_t* above, int width,
                     std::uint8_t* out) {
  const std::size_t bytes = std::size_t(width) * 4;
  out[0] = std::uint8_t(Filter);
  std::uint8_t* residuals = out + 1;
  FilterBytes(row, above, 0, 4, Filter, residuals);
  std::size_t i = 4;
  for (; i + V::Bytes <= bytes; i += V::Bytes) {
    const auto r = Residual<V, Filter>(V::Load(row + i), V::Load(row + i - 4), V::Load(above + i),
                                       V::Load(above + i - 4));
    V::Store(residuals + i, V::SwapRedBlue(r));
  }
  FilterBytes(row, above, i, bytes, Filter, residuals);
}

template <class V>
void FilterRowWith(const std::uint8_t* row, const std::uint8_t* above, int width, RowFilter filter,
                   std::uint8_t* out) {
  switch (filter) {
  case RowFilter::None: FilterRowVector<V, RowFilter::None>(row, above, width, out); return;
  case RowFilter::Sub: FilterRowVector<V, RowFilter::Sub>(row, above, width, out); return;
  case RowFilter::Up: FilterRowVector<V, RowFilter::Up>(row, above, width, out); return;
  case RowFilter::Average: FilterRowVector<V, RowFilter::Average>(row, above, width, out); return;
  case RowFilter::Paeth: FilterRowVector<V, RowFilter::Paeth>(row, above, width, out); return;
  }
}

// Adds the absolute residuals of bytes [begin, end) under each candidate filter to sums.
inline void SumBytes(const std::uint8_t* row, const std::uint8_t* above, std::size_t begin,
                     std::size_t end, std::uint64_t (&sums)[4]) {
  for (std::size_t i = begin; i < end; ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    const int c = i >= 4 ? above[i - 4] : 0;
    for (int k = 0; k < 4; ++k)
      sums[k] += AbsSigned(ResidualByte(CandidateFilters[k], row[i], a, above[i], c));
  }
}

template <class V>
void SumWith(const std::uint8_t* row, const std::uint8_t* above, int width,
             std::uint64_t (&sums)[4]) {
  const std::size_t bytes = std::size_t(width) * 4;
  sums[0] = sums[1] = sums[2] = sums[3] = 0;
  SumBytes(row, above, 0, 4, sums);
  auto sub = V::Zero(), up = V::Zero(), average = V::Zero(), paeth = V::Zero();
  std::size_t i = 4;
  for (; i + V::Bytes <= bytes; i += V::Bytes) {
    const auto x = V::Load(row + i), a = V::Load(row + i - 4);
    const auto b = V::Load(above + i), c = V::Load(above + i - 4);
    sub = V::AddAbs(sub, Residual<V, RowFilter::Sub>(x, a, b, c));
    up = V::AddAbs(up, Residual<V, RowFilter::Up>(x, a, b, c));
    average = V::AddAbs(average, Residual<V, RowFilter::Average>(x, a, b, c));
    paeth = V::AddAbs(paeth, Residual<V, RowFilter::Paeth>(x, a, b, c));
  }
  sums[0] += V::Total(sub);
  sums[1] += V::Total(up);
  sums[2] += V::Total(average);
  sums[3] += V::Total(paeth);
  SumBytes(row, above, i, bytes, sums);
}

} // namespace
} // namespace vodu::frames
