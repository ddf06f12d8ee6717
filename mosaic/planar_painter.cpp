/*
 * Produces Y, Cb and Cr planes by two routes that must agree byte for byte: from finished 32-bit
 * pixels, or from grid cells by table lookup. In the lookup route GatherRow turns a row of cells
 * into table offsets once, and the brick's 16 luma and 8 chroma rows then reuse them. The AVX2 and
 * scalar painters apply the same weights, bias and shift, so a change to the arithmetic of one
 * needs the same change in the other. Neither painter tests its sizes: the public functions call
 * FitsPlanes first.
 */
#include "mosaic/planar_painter.h"

#include <cassert>

#include "mosaic/brick_painter.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The target attribute below lets single functions use AVX2 while the rest of the file keeps the
// build's baseline, so the choice between painters can wait until run time.
#define VODU_WIDE_PLANAR 1
#endif

namespace vodu::mosaic {
namespace {

constexpr int BlockSide = BrickSize / 2; // chroma samples on each side of a brick

// A grid cell's three channels as byte offsets into one slice of the level table and the
// chroma sums' offsets into one row of theirs.
struct CellOffsets {
  std::uint32_t red, green, blue;
  std::uint32_t redSums, greenSums, blueSums;
};

// Multiplies each channel by the byte size of a table entry ahead of time, so the inner loops only
// add an offset to a base pointer. For a 16-byte entry, red 10 becomes offset 160. row must have
// room for width cells.
void GatherRow(const CaptureGrid& grid, int y, int width, CellOffsets* row) {
  constexpr std::uint32_t levelBytes = sizeof(LevelTable::at[0][0]);
  constexpr std::uint32_t sumBytes = sizeof(ChromaSumTable::at[0][0]);
  for (int x = 0; x < width; ++x) {
    const platform::ColourValue c = grid.At(x, y);
    const std::uint32_t r = std::uint32_t(platform::Red(c));
    const std::uint32_t g = std::uint32_t(platform::Green(c));
    const std::uint32_t b = std::uint32_t(platform::Blue(c));
    row[x] = {r * levelBytes, g * levelBytes, b * levelBytes,
              r * sumBytes,   g * sumBytes,   b * sumBytes};
  }
}

// The painters rely on this for their fixed row buffers of MaxFrameSide cells and for staying
// inside the grid. A PlanarPicture does not carry its planes' sizes, so room for the whole mosaic
// remains the caller's duty.
bool FitsPlanes(const CaptureGrid& grid, int width, int height, const PlanarPicture& out) {
  return MosaicFits(width, height) && width <= grid.Columns() && height <= grid.Stride() &&
         out.planes[0] != nullptr && out.planes[1] != nullptr && out.planes[2] != nullptr;
}

// The product is formed in ptrdiff_t, the pitch's type, not in int.
std::uint8_t* PlaneRow(const PlanarPicture& out, int plane, int row) {
  return out.planes[plane] + out.pitches[plane] * row;
}

void PaintScalar(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                 const PlanarPicture& out) {
  // Lives on the stack and is refilled for each row of cells, so painting allocates no memory.
  CellOffsets row[MaxFrameSide];
  const auto* levels = reinterpret_cast<const std::uint8_t*>(tables.levels.at);
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, row);
    for (int j = 0; j < BrickSize; ++j) {
      // Slice j holds brick row j for all levels; within it, a channel's offset leads to that
      // level's run of 16 neighbouring pixels.
      const std::uint8_t* slice = levels + sizeof tables.levels.at[0] * std::size_t(j);
      std::uint8_t* luma = PlaneRow(out, 0, y * BrickSize + j);
      for (int x = 0; x < width; ++x)
        for (int i = 0; i < BrickSize; ++i)
          *luma++ = std::uint8_t(
              planar::Luma(slice[row[x].red + i], slice[row[x].green + i], slice[row[x].blue + i]));
    }
    // One chroma row covers two luma rows, so a row of cells yields 8 of them, and cell row y
    // starts at chroma row 8 * y.
    for (int j = 0; j < BlockSide; ++j) {
      const auto* sums = reinterpret_cast<const std::uint8_t*>(tables.chroma.at[j]);
      std::uint8_t* cb = PlaneRow(out, 1, y * BlockSide + j);
      std::uint8_t* cr = PlaneRow(out, 2, y * BlockSide + j);
      for (int x = 0; x < width; ++x) {
        const auto* r = reinterpret_cast<const std::uint16_t*>(sums + row[x].redSums);
        const auto* g = reinterpret_cast<const std::uint16_t*>(sums + row[x].greenSums);
        const auto* b = reinterpret_cast<const std::uint16_t*>(sums + row[x].blueSums);
        // The sums are of four pixels, as Cb and Cr expect, so they go in undivided; ChromaShift
        // contains the division by 4. Results lie in 16..240 and the narrowing to 8 bits loses
        // nothing.
        for (int i = 0; i < BlockSide; ++i) {
          *cb++ = std::uint8_t(planar::Cb(r[i], g[i], b[i]));
          *cr++ = std::uint8_t(planar::Cr(r[i], g[i], b[i]));
        }
      }
    }
  }
}

#if defined(VODU_WIDE_PLANAR)
// Pairs of 16-bit weights for _mm_madd_epi16: the first of each pair multiplies the low half.
constexpr int WeightPair(int low, int high) {
  // The low weight passes through uint16_t because a negative one would otherwise sign-extend and
  // overwrite the high half with ones. For -3298 and -11094 the halves are F31E and D4AA, giving
  // D4AAF31E.
  return int((std::uint32_t(std::uint16_t(high)) << 16) | std::uint16_t(low));
}

// A brick row's 16 levels of one channel as 16-bit numbers.
__attribute__((target("avx2"))) inline __m256i WidenLevels(const std::uint8_t* levels) {
  // The load is an aligned one, so a level entry must start on a 16-byte boundary. Zero extension
  // keeps levels at 0..255, which the signed multiplication of madd reads correctly.
  return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(levels)));
}

// One brick row of Y across the image, 16 pixels a brick: the three channels' levels widened to
// 16 bits, red-green and blue-one pairs multiplied and summed by madd (the one times the bias's
// weight adds the bias), narrowed back with saturation.
__attribute__((target("avx2"))) void LumaRowAvx2(const std::uint8_t* slice, const CellOffsets* row,
                                                 int width, std::uint8_t* out) {
  // The bias, 540672, is too large for a signed 16-bit weight, so it is split into 2112 * 256. The
  // split is exact only while the low 8 bits of the bias are zero.
  static_assert((planar::LumaBias >> 8) << 8 == planar::LumaBias);
  const __m256i redGreen = _mm256_set1_epi32(WeightPair(planar::LumaRed, planar::LumaGreen));
  const __m256i blueOne = _mm256_set1_epi32(WeightPair(planar::LumaBlue, planar::LumaBias >> 8));
  const __m256i one = _mm256_set1_epi16(1 << 8);
  for (const CellOffsets* end = row + width; row != end; ++row, out += BrickSize) {
    const __m256i r = WidenLevels(slice + row->red);
    const __m256i g = WidenLevels(slice + row->green);
    const __m256i b = WidenLevels(slice + row->blue);
    // The 256-bit unpack works within each 128-bit half, which is why the pixel groups are not
    // consecutive. For a grey of 100 a 32-bit sum is 28142 * 100 + 540672 = 3354872, and the shift
    // by 15 makes it 102.
    const __m256i low = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), redGreen),
        _mm256_madd_epi16(_mm256_unpacklo_epi16(b, one), blueOne)); // pixels 0-3, 8-11
    const __m256i high = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), redGreen),
        _mm256_madd_epi16(_mm256_unpackhi_epi16(b, one), blueOne)); // pixels 4-7, 12-15
    // packs also works within each half, so it undoes the split of the unpacks: the low half now
    // holds pixels 0-7 and the high half 8-15, and no permutation is needed.
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, planar::LumaShift),
                                             _mm256_srai_epi32(high, planar::LumaShift));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    // An unaligned store, since the planes and pitches come from the caller with no promise of
    // alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
}

// One row of Cb and Cr across the image, 8 samples a brick, from the chroma sums in the same
// way; the bias's weight goes with a 1024 beside blue.
__attribute__((target("avx2"))) void ChromaRowAvx2(const std::uint8_t* sums, const CellOffsets* row,
                                                   int width, std::uint8_t* cb, std::uint8_t* cr) {
  // 16842752 becomes 16448 * 1024; the weight must stay below 32768 because madd takes it as
  // signed. A 256 beside blue, as for luma, would need a weight of 65792, which does not fit.
  constexpr int biasWeight = planar::ChromaBias >> 10;
  static_assert(biasWeight << 10 == planar::ChromaBias && biasWeight < 32768);
  const __m128i cbRedGreen = _mm_set1_epi32(WeightPair(planar::CbRed, planar::CbGreen));
  const __m128i cbBlueOne = _mm_set1_epi32(WeightPair(planar::CbBlue, biasWeight));
  const __m128i crRedGreen = _mm_set1_epi32(WeightPair(planar::CrRed, planar::CrGreen));
  const __m128i crBlueOne = _mm_set1_epi32(WeightPair(planar::CrBlue, biasWeight));
  const __m128i one = _mm_set1_epi16(1 << 10);
  for (const CellOffsets* end = row + width; row != end; ++row, cb += BlockSide, cr += BlockSide) {
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + row->redSums));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + row->greenSums));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(sums + row->blueSums));
    // The interleaved sums serve both planes, which differ only in their weights, so they are
    // formed once outside the lambda.
    const __m128i rgLow = _mm_unpacklo_epi16(r, g), rgHigh = _mm_unpackhi_epi16(r, g);
    const __m128i boLow = _mm_unpacklo_epi16(b, one), boHigh = _mm_unpackhi_epi16(b, one);
    const auto plane = [&](__m128i redGreen, __m128i blueOne) {
      const __m128i low =
          _mm_add_epi32(_mm_madd_epi16(rgLow, redGreen), _mm_madd_epi16(boLow, blueOne));
      const __m128i high =
          _mm_add_epi32(_mm_madd_epi16(rgHigh, redGreen), _mm_madd_epi16(boHigh, blueOne));
      const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, planar::ChromaShift),
                                            _mm_srai_epi32(high, planar::ChromaShift));
      // Packing the words with themselves merely fills the upper half; the 8 samples wanted are
      // the low 8 bytes, the part that storel writes.
      return _mm_packus_epi16(words, words);
    };
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), plane(cbRedGreen, cbBlueOne));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), plane(crRedGreen, crBlueOne));
  }
}

__attribute__((target("avx2"))) void PaintAvx2(const CaptureGrid& grid, int width, int height,
                                               const PaintTables& tables,
                                               const PlanarPicture& out) {
  CellOffsets row[MaxFrameSide];
  const auto* levels = reinterpret_cast<const std::uint8_t*>(tables.levels.at);
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, row);
    for (int j = 0; j < BrickSize; ++j)
      LumaRowAvx2(levels + sizeof tables.levels.at[0] * std::size_t(j), row, width,
                  PlaneRow(out, 0, y * BrickSize + j));
    for (int j = 0; j < BlockSide; ++j)
      ChromaRowAvx2(reinterpret_cast<const std::uint8_t*>(tables.chroma.at[j]), row, width,
                    PlaneRow(out, 1, y * BlockSide + j), PlaneRow(out, 2, y * BlockSide + j));
  }
}
#endif

} // namespace

// The tests come before the first write, which keeps out untouched on a refusal. Even sides
// guarantee that y + 1 and x + 1 exist for each 2 x 2 block.
bool ConvertToPlanar(const platform::Image& image, const PlanarPicture& out) {
  const int width = image.Width(), height = image.Height();
  if (image.Layout() != platform::PixelLayout::Bgra32 || width % 2 != 0 || height % 2 != 0 ||
      out.planes[0] == nullptr || out.planes[1] == nullptr || out.planes[2] == nullptr)
    return false;
  for (int y = 0; y < height; y += 2) {
    const std::uint8_t* rows[2] = {image.Row(y), image.Row(y + 1)};
    std::uint8_t* luma[2] = {PlaneRow(out, 0, y), PlaneRow(out, 0, y + 1)};
    std::uint8_t* cb = PlaneRow(out, 1, y / 2);
    std::uint8_t* cr = PlaneRow(out, 2, y / 2);
    for (int x = 0; x < width; x += 2) {
      int sums[3] = {}; // blue, green, red
      for (int k = 0; k < 2; ++k)
        for (int dx = 0; dx < 2; ++dx) {
          // Bytes run blue, green, red, alpha, so Luma gets them in reverse and alpha is not read.
          const std::uint8_t* p = rows[k] + 4 * (x + dx);
          luma[k][x + dx] = std::uint8_t(planar::Luma(p[2], p[1], p[0]));
          for (int c = 0; c < 3; ++c)
            sums[c] += p[c];
        }
      // Sums go in without division, so no rounding happens before the final shift. Four pixels of
      // grey 100 give 400 three times; the weights of each plane add up to 0, leaving the bias
      // alone, which shifts to 128.
      cb[x / 2] = std::uint8_t(planar::Cb(sums[2], sums[1], sums[0]));
      cr[x / 2] = std::uint8_t(planar::Cr(sums[2], sums[1], sums[0]));
    }
  }
  return true;
}

void PaintBricksPlanar(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                       const PlanarPicture& out) {
  // With asserts compiled in, a broken contract stops here; without them the next line returns and
  // leaves the planes as they were.
  assert(FitsPlanes(grid, width, height, out));
  if (!FitsPlanes(grid, width, height, out)) return;
#if defined(VODU_WIDE_PLANAR)
  // This test must precede PaintAvx2, whose instructions fault on a processor that lacks them.
  if (WidePainterAvailable()) {
    PaintAvx2(grid, width, height, tables, out);
    return;
  }
#endif
  PaintScalar(grid, width, height, tables, out);
}

void PaintBricksPlanarScalar(const CaptureGrid& grid, int width, int height,
                             const PaintTables& tables, const PlanarPicture& out) {
  assert(FitsPlanes(grid, width, height, out));
  if (FitsPlanes(grid, width, height, out)) PaintScalar(grid, width, height, tables, out);
}

} // namespace vodu::mosaic
