#include "mosaic/brick_painter.h"

#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VODU_WIDE_PAINTER 1
#endif

namespace vodu::mosaic {
namespace {

constexpr int PixelBytes = 4;                         // blue, green, red, alpha
constexpr int BlockRowBytes = BrickSize * PixelBytes; // one brick row of one block: 64 bytes
// A source pixel's three channels as byte offsets into one slice of a level table.
struct SliceOffsets {
  std::uint32_t blue, green, red;
};

// Gathers source row y from the grid once, for the 16 brick rows painted from it. valueBytes:
// the distance between consecutive channel values' entries in the table's slices.
void GatherRow(const CaptureGrid& grid, int y, int width, std::uint32_t valueBytes,
               SliceOffsets* row) {
  for (int x = 0; x < width; ++x) {
    const platform::ColourValue c = grid.At(x, y);
    row[x] = {platform::Blue(c) * valueBytes, platform::Green(c) * valueBytes,
              platform::Red(c) * valueBytes};
  }
}

bool FitsContract(const CaptureGrid& grid, int width, int height, const platform::Image& brick) {
  return MosaicFits(width, height) && width <= grid.Columns() && height <= grid.Stride() &&
         brick.Layout() == platform::PixelLayout::Bgra32 && brick.Width() == width * BrickSize &&
         brick.Height() == height * BrickSize;
}

#if defined(__SSE2__)
// One brick row across the image, in address order (streaming stores then fill whole
// write-combining lines). Per block: the 16 blue, green and red levels, one load each, are
// interleaved with 255 into B,G,R,A pixels by two rounds of unpacks.
template <bool Streaming>
void PaintRowSse2(const std::uint8_t* slice, const SliceOffsets* row, int width,
                  std::uint8_t* out) {
  const __m128i opaque = _mm_set1_epi8(char(0xFF));
  for (const SliceOffsets* end = row + width; row != end; ++row, out += BlockRowBytes) {
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row->blue));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row->green));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row->red));
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, opaque);
    const __m128i raHigh = _mm_unpackhi_epi8(r, opaque);
    const __m128i pixels[4] = {_mm_unpacklo_epi16(bgLow, raLow), _mm_unpackhi_epi16(bgLow, raLow),
                               _mm_unpacklo_epi16(bgHigh, raHigh),
                               _mm_unpackhi_epi16(bgHigh, raHigh)};
    auto* o = reinterpret_cast<__m128i*>(out);
    for (int k = 0; k < 4; ++k) {
      if constexpr (Streaming)
        _mm_stream_si128(o + k, pixels[k]);
      else
        _mm_storeu_si128(o + k, pixels[k]);
    }
  }
}

template <bool Streaming>
void PaintSse2(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
               platform::Image& brick) {
  SliceOffsets row[MaxFrameSide];
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, sizeof levels.at[0][0], row);
    for (int j = 0; j < BrickSize; ++j)
      PaintRowSse2<Streaming>(levels.at[j][0], row, width, brick.Row(y * BrickSize + j));
  }
  if constexpr (Streaming) _mm_sfence(); // order the streamed bytes before the image is used
}
#endif

#if defined(VODU_WIDE_PAINTER)
// Brick rows j and j + 1 across the image. One 32-byte load per channel gives both rows' 16
// levels, arranged (see PairedLevelTable) so that the in-lane unpacks build each row's pixels
// 0-7 and 8-15 as whole 32-byte vectors: half the shuffles per byte of the SSE2 painter.
__attribute__((target("avx2"))) void PaintRowPairAvx2(const std::uint8_t* slice,
                                                      const SliceOffsets* row, int width,
                                                      std::uint8_t* top, std::ptrdiff_t pitch) {
  const __m256i opaque = _mm256_set1_epi8(char(0xFF));
  std::uint8_t* bottom = top + pitch;
  for (const SliceOffsets* end = row + width; row != end;
       ++row, top += BlockRowBytes, bottom += BlockRowBytes) {
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(slice + row->blue));
    const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(slice + row->green));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(slice + row->red));
    // Blue-green and red-alpha byte pairs: row j from the low halves of the lanes, row j + 1
    // from the high halves.
    const __m256i bgTop = _mm256_unpacklo_epi8(b, g);
    const __m256i bgBottom = _mm256_unpackhi_epi8(b, g);
    const __m256i raTop = _mm256_unpacklo_epi8(r, opaque);
    const __m256i raBottom = _mm256_unpackhi_epi8(r, opaque);
    auto* t = reinterpret_cast<__m256i*>(top);
    auto* u = reinterpret_cast<__m256i*>(bottom);
    _mm256_storeu_si256(t, _mm256_unpacklo_epi16(bgTop, raTop));
    _mm256_storeu_si256(t + 1, _mm256_unpackhi_epi16(bgTop, raTop));
    _mm256_storeu_si256(u, _mm256_unpacklo_epi16(bgBottom, raBottom));
    _mm256_storeu_si256(u + 1, _mm256_unpackhi_epi16(bgBottom, raBottom));
  }
}

__attribute__((target("avx2"))) void PaintAvx2(const CaptureGrid& grid, int width, int height,
                                               const PairedLevelTable& paired,
                                               platform::Image& brick) {
  SliceOffsets row[MaxFrameSide];
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, sizeof paired.at[0][0], row);
    for (int p = 0; p < BrickSize / 2; ++p)
      PaintRowPairAvx2(paired.at[p][0], row, width, brick.Row(y * BrickSize + 2 * p),
                       brick.Pitch());
  }
}
#endif

} // namespace

void PaintBricksDirect(const CaptureGrid& grid, int width, int height, const ShadeTable& shades,
                       platform::Image& brick) {
  assert(FitsContract(grid, width, height, brick));
  if (!FitsContract(grid, width, height, brick)) return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const platform::ColourValue c = grid.At(x, y);
      const float red = ChannelFactor(platform::Red(c));
      const float green = ChannelFactor(platform::Green(c));
      const float blue = ChannelFactor(platform::Blue(c));
      for (int j = 0; j < BrickSize; ++j) {
        std::uint8_t* p = brick.Row(y * BrickSize + j) + std::ptrdiff_t(x) * BlockRowBytes;
        for (int i = 0; i < BrickSize; ++i, p += PixelBytes) {
          const float s = shades.at[i][j];
          p[0] = std::uint8_t(ShadeLevel(s, blue));
          p[1] = std::uint8_t(ShadeLevel(s, green));
          p[2] = std::uint8_t(ShadeLevel(s, red));
          p[3] = 255;
        }
      }
    }
  }
}

void PaintBricksScalar(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
                       platform::Image& brick) {
  assert(FitsContract(grid, width, height, brick));
  if (!FitsContract(grid, width, height, brick)) return;
  SliceOffsets row[MaxFrameSide];
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, sizeof levels.at[0][0], row);
    for (int j = 0; j < BrickSize; ++j) {
      const std::uint8_t* slice = levels.at[j][0];
      std::uint8_t* p = brick.Row(y * BrickSize + j);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* blue = slice + row[x].blue;
        const std::uint8_t* green = slice + row[x].green;
        const std::uint8_t* red = slice + row[x].red;
        for (int i = 0; i < BrickSize; ++i, p += PixelBytes) {
          p[0] = blue[i];
          p[1] = green[i];
          p[2] = red[i];
          p[3] = 255;
        }
      }
    }
  }
}

void PaintBricksVector(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
                       platform::Image& brick, StoreMode mode) {
  assert(FitsContract(grid, width, height, brick));
  if (!FitsContract(grid, width, height, brick)) return;
#if defined(__SSE2__)
  // Rows are 64 * width bytes apart, so every row is aligned when the first one is.
  const bool aligned = reinterpret_cast<std::uintptr_t>(brick.Pixels()) % 16 == 0;
  if (mode == StoreMode::Streaming && aligned)
    PaintSse2<true>(grid, width, height, levels, brick);
  else
    PaintSse2<false>(grid, width, height, levels, brick);
#else
  (void)mode;
  PaintBricksScalar(grid, width, height, levels, brick);
#endif
}

bool WidePainterAvailable() {
#if defined(VODU_WIDE_PAINTER)
  return __builtin_cpu_supports("avx2"); // also checks that the system saves the wide registers
#else
  return false;
#endif
}

void PaintBricksWide(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                     platform::Image& brick) {
  assert(FitsContract(grid, width, height, brick));
  if (!FitsContract(grid, width, height, brick)) return;
#if defined(VODU_WIDE_PAINTER)
  if (WidePainterAvailable()) {
    PaintAvx2(grid, width, height, tables.paired, brick);
    return;
  }
#endif
  PaintBricksVector(grid, width, height, tables.levels, brick, StoreMode::Cached);
}

void PaintBricks(const CaptureGrid& grid, int width, int height, const PaintTables& tables,
                 platform::Image& brick) {
  // Streaming stores go out a row at a time: interleaving two rows' streams breaks up the
  // write-combining and is several times slower.
  if (brick.ByteSize() > StreamingThreshold)
    PaintBricksVector(grid, width, height, tables.levels, brick, StoreMode::Streaming);
  else
    PaintBricksWide(grid, width, height, tables, brick);
}

} // namespace vodu::mosaic
