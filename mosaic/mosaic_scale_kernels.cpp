/*
 * Forms the vertical sums of a mosaic row straight from source pixels, in two stages. The first
 * weights the level table's brick rows into a small table per brick row, indexed by channel value;
 * the second looks up each pixel's blue, green and red there and adds the parts into the paired
 * row. The first stage must have run for each channel value that occurs in a part's row, since the
 * second reads those entries unchecked. Plain and SSE2 loops sit behind the same two function
 * pointers.
 */
#include "mosaic/mosaic_scale_kernels.h"

#include "platform/image_scale_kernels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vodu::mosaic {
namespace {

constexpr int Bias = 32768; // taken off the vertical sums, as the image scaler keeps them

void SumLevelsReference(const LevelTable& levels, const std::uint16_t* weights,
                        const std::uint8_t* used, BrickRowSums& sums) {
  for (int v = 0; v < ChannelValues; ++v) {
    // The entry keeps whatever an earlier call left in it, so used must flag each value the later
    // lookups will meet.
    if (used[v] == 0) continue;
    for (int i = 0; i < BrickSize; ++i) {
      int total = 0;
      for (int j = 0; j < BrickSize; ++j)
        total += weights[j] * levels.Level(v, i, j);
      // With weights adding up to at most 256 the total is at most 255 * 256 = 65280, which fits
      // 16 unsigned bits.
      sums.at[v][i] = std::uint16_t(total);
    }
  }
}

void SumPartsReference(const BrickRowPart* parts, int count, int width, int pixelBytes, bool add,
                       std::int16_t* sums) {
  using platform::PairedIndex;
  for (int x = 0; x < width; ++x)
    for (int i = 0; i < BrickSize; ++i) {
      const std::size_t s = std::size_t(BrickSize) * std::size_t(x) + std::size_t(i);
      for (int c = 0; c < 3; ++c) {
        int total = 0;
        for (int p = 0; p < count; ++p)
          total += parts[p].sums->at[parts[p].row[pixelBytes * x + c]][i];
        std::int16_t& cell = sums[PairedIndex(s, c)];
        // The bias is taken off once, by the call without add. A first total of 40000 is stored as
        // 7232; adding 20000 gives 27232, which is 60000 - 32768. Going through uint16_t keeps the
        // wrapping right while the cell is still negative.
        cell = add ? std::int16_t(std::uint16_t(cell) + total) : std::int16_t(total - Bias);
      }
      if (!add) sums[PairedIndex(s, 3)] = 0;
    }
}

#ifdef __SSE2__

void SumLevelsSse2(const LevelTable& levels, const std::uint16_t* weights, const std::uint8_t* used,
                   BrickRowSums& sums) {
  int rows[BrickSize];
  __m128i weight[BrickSize];
  int count = 0;
  // Rows of weight 0 are dropped first, so a target row that covers two rows of the brick costs
  // two multiplies per half and value, not sixteen.
  for (int j = 0; j < BrickSize; ++j)
    if (weights[j] != 0) {
      rows[count] = j;
      weight[count++] = _mm_set1_epi16(short(weights[j]));
    }
  const __m128i zero = _mm_setzero_si128();
  for (int v = 0; v < ChannelValues; ++v) {
    if (used[v] == 0) continue;
    // Levels are at most 255 and weights 256, so the 16-bit products and their sum are exact.
    __m128i low = zero, high = zero;
    for (int k = 0; k < count; ++k) {
      const __m128i level = _mm_load_si128(reinterpret_cast<const __m128i*>(levels.at[rows[k]][v]));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(level, zero), weight[k]));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(level, zero), weight[k]));
    }
    auto* out = reinterpret_cast<__m128i*>(sums.at[v]);
    _mm_store_si128(out, low);
    _mm_store_si128(out + 1, high);
  }
}

// Four mosaic columns' pairs (8 columns) from the blue, green and red sums of those columns:
// each 32-bit lane holds one pair's two columns of one channel, so the pairs are the columns of
// the 4 x 4 matrix of lanes (blue, green, red, zero) and one transpose gives them.
template <bool Add>
inline void StorePairs(__m128i blue, __m128i green, __m128i red, std::int16_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  // With b0 as blue's columns 0 and 1, bgLow is b0 g0 b1 g1 and raLow is r0 0 r1 0; joining their
  // low halves gives b0 g0 r0 0, the first pair.
  const __m128i bgLow = _mm_unpacklo_epi32(blue, green);
  const __m128i bgHigh = _mm_unpackhi_epi32(blue, green);
  const __m128i raLow = _mm_unpacklo_epi32(red, zero);
  const __m128i raHigh = _mm_unpackhi_epi32(red, zero);
  const __m128i pairs[4] = {_mm_unpacklo_epi64(bgLow, raLow), _mm_unpackhi_epi64(bgLow, raLow),
                            _mm_unpacklo_epi64(bgHigh, raHigh), _mm_unpackhi_epi64(bgHigh, raHigh)};
  auto* out = reinterpret_cast<__m128i*>(sums);
  // Aligned loads and stores: sums must lie on a 16-byte boundary. When adding, the zero lanes
  // leave the fourth cells unchanged.
  for (int m = 0; m < 4; ++m)
    _mm_store_si128(out + m, Add ? _mm_add_epi16(_mm_load_si128(out + m), pairs[m]) : pairs[m]);
}

template <int Count, int PixelBytes, bool Add>
void SumPartsSse2(const BrickRowPart* parts, int width, std::int16_t* sums) {
  // Local copies: stores through __m128i may alias anything, the caller's parts included.
  const std::uint8_t* row[Count];
  const std::uint8_t* table[Count]; // BrickRowSums as bytes: 32 bytes a channel value
  for (int p = 0; p < Count; ++p) {
    row[p] = parts[p].row;
    table[p] = reinterpret_cast<const std::uint8_t*>(parts[p].sums->at);
  }
  const __m128i bias = _mm_set1_epi16(short(-Bias));
  // One source pixel fills 16 columns of 4 cells, so sums moves on by 64.
  for (int x = 0; x < width; ++x, sums += 8 * BrickSize / 2) {
    __m128i low[3], high[3];
    for (int c = 0; c < 3; ++c) {
      // When adding, the bias is already in sums, so the totals start from zero.
      low[c] = high[c] = Add ? _mm_setzero_si128() : bias;
      for (int p = 0; p < Count; ++p) {
        const auto* at = reinterpret_cast<const __m128i*>(
            table[p] + std::ptrdiff_t(row[p][PixelBytes * x + c]) * sizeof(BrickRowSums::at[0]));
        low[c] = _mm_add_epi16(low[c], _mm_load_si128(at));
        high[c] = _mm_add_epi16(high[c], _mm_load_si128(at + 1));
      }
    }
    StorePairs<Add>(low[0], low[1], low[2], sums);
    StorePairs<Add>(high[0], high[1], high[2], sums + 32);
  }
}

template <int PixelBytes, bool Add>
void SumPartsSse2(const BrickRowPart* parts, int count, int width, std::int16_t* sums) {
  switch (count) {
  case 1: return SumPartsSse2<1, PixelBytes, Add>(parts, width, sums);
  case 2: return SumPartsSse2<2, PixelBytes, Add>(parts, width, sums);
  case 3: return SumPartsSse2<3, PixelBytes, Add>(parts, width, sums);
  // Stands for 4 and reads four parts, so count must be within 1..MaxParts.
  default: return SumPartsSse2<4, PixelBytes, Add>(parts, width, sums);
  }
}

void SumPartsSse2(const BrickRowPart* parts, int count, int width, int pixelBytes, bool add,
                  std::int16_t* sums) {
  // Turns the run-time arguments into template ones, once per row, so the pixel loop has no
  // branches on them; any pixelBytes other than 3 is taken as 4.
  if (pixelBytes == 3)
    return add ? SumPartsSse2<3, true>(parts, count, width, sums)
               : SumPartsSse2<3, false>(parts, count, width, sums);
  return add ? SumPartsSse2<4, true>(parts, count, width, sums)
             : SumPartsSse2<4, false>(parts, count, width, sums);
}

#endif

} // namespace

const MosaicScaleLoops ReferenceMosaicScaleLoops = {SumLevelsReference, SumPartsReference};

#ifdef __SSE2__
const MosaicScaleLoops FastestMosaicScaleLoops = {SumLevelsSse2, SumPartsSse2};
#else
const MosaicScaleLoops FastestMosaicScaleLoops = {SumLevelsReference, SumPartsReference};
#endif

} // namespace vodu::mosaic
