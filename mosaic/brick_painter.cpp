#include "mosaic/brick_painter.h"

#include <cassert>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vodu::mosaic {
namespace {

constexpr int PixelBytes = 4;                        // blue, green, red, alpha
constexpr int BlockRowBytes = BrickSize * PixelBytes; // one brick row of one block: 64 bytes

// A source pixel's three channels as byte offsets into one brick row's slice of the level table.
struct SliceOffsets {
  std::uint16_t blue, green, red;
};

// Gathers source row y from the grid, so the 16 brick rows painted from it read it contiguously.
void GatherRow(const CaptureGrid& grid, int y, int width, SliceOffsets* row) {
  for (int x = 0; x < width; ++x) {
    const platform::ColourValue c = grid.At(x, y);
    row[x] = {std::uint16_t(platform::Blue(c) * BrickSize),
              std::uint16_t(platform::Green(c) * BrickSize),
              std::uint16_t(platform::Red(c) * BrickSize)};
  }
}

bool FitsContract(const CaptureGrid& grid, int width, int height, const platform::Image& brick) {
  return width >= 1 && height >= 1 && width <= MaxFrameSide && height <= MaxFrameSide &&
         width <= grid.Columns() && height <= grid.Stride() &&
         brick.Layout() == platform::PixelLayout::Bgra32 &&
         brick.Width() == width * BrickSize && brick.Height() == height * BrickSize;
}

#ifdef __SSE2__
// One output row: per block, the three channels' 16 levels (one aligned load each) are
// interleaved with 255 into B,G,R,A by two rounds of unpacks and stored as four 16-byte groups.
// The whole row is stored in address order, so streaming stores fill whole write-combining lines.
template <bool Streaming>
void PaintRowSse2(const std::uint8_t* slice, const SliceOffsets* row, int width,
                  std::uint8_t* out) {
  const __m128i opaque = _mm_set1_epi8(char(0xFF));
  for (int x = 0; x < width; ++x, out += BlockRowBytes) {
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row[x].blue));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row[x].green));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(slice + row[x].red));
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, opaque);
    const __m128i raHigh = _mm_unpackhi_epi8(r, opaque);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    if constexpr (Streaming) {
      _mm_stream_si128(o + 0, _mm_unpacklo_epi16(bgLow, raLow));
      _mm_stream_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
      _mm_stream_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
      _mm_stream_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    } else {
      _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(bgLow, raLow));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
  }
}

template <bool Streaming>
void PaintSse2(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
               platform::Image& brick) {
  SliceOffsets row[MaxFrameSide];
  for (int y = 0; y < height; ++y) {
    GatherRow(grid, y, width, row);
    for (int j = 0; j < BrickSize; ++j)
      PaintRowSse2<Streaming>(levels.at[j][0], row, width, brick.Row(y * BrickSize + j));
  }
  if constexpr (Streaming) _mm_sfence(); // order the streamed bytes before the image is used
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
    GatherRow(grid, y, width, row);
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
#ifdef __SSE2__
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

void PaintBricks(const CaptureGrid& grid, int width, int height, const LevelTable& levels,
                 platform::Image& brick) {
  const StoreMode mode =
      brick.ByteSize() > StreamingThreshold ? StoreMode::Streaming : StoreMode::Cached;
  PaintBricksVector(grid, width, height, levels, brick, mode);
}

} // namespace vodu::mosaic
