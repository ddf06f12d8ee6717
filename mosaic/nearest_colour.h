// The nearest palette colour of every 24-bit colour, exact, as one table built once per run.
//
// Nearest means the least Euclidean distance in Oklab (ties to the lower palette index), the
// choice bench/palette_metric_bench measured (bench/README.md). The table is built by splitting
// the RGB cube into boxes: over a box, each of Oklab's l, m, s responses is monotone in every
// channel, so the box's colours lie in a box of (l, m, s) cube roots, whose image in Oklab is
// bounded by a ball around its centre's image. A palette colour whose least possible distance
// exceeds another's greatest cannot be nearest anywhere in the box and is dropped; a box left
// with one colour is filled at once, the others are split, and single colours are decided by the
// same distances as NearestByBruteForce. So every entry equals the brute-force answer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mosaic/colour_difference.h"
#include "mosaic/palette.h"
#include "platform/image.h"

namespace vodu::mosaic {

// Squared Oklab distance, the quantity both the table and the brute force compare.
double SquaredOklabDistance(const OklabColour& x, const OklabColour& y);

// The nearest of colours (in Oklab, as OklabFromSrgb gives them) to c by trying every one: the
// reference the table is checked against.
int NearestByBruteForce(const std::vector<OklabColour>& colours, platform::ColourValue c);

class NearestColourTable {
public:
  static constexpr std::size_t Entries = std::size_t(1) << 24; // one byte each: 16 MiB

  // Builds the table for palette (1..MaxPaletteColours colours). Throws std::bad_alloc when its
  // 16 MiB cannot be had.
  explicit NearestColourTable(const Palette& palette);

  // The index of c's nearest palette colour; bits 24-31 of c are ignored. Most colours are
  // answered by the summary, which fits a level-2 cache; only those near a border between two
  // colours go on to the 16 MiB table.
  int Nearest(platform::ColourValue c) const { return NearestAt(Place(c)); }
  // The same for the colour at place (Place).
  int NearestAt(std::size_t place) const {
    const std::uint8_t whole = summary_[place >> 6];
    return whole != Mixed ? whole : table_[place];
  }

  // Asking the processor to bring entries into the cache ahead of their use, so that many
  // waits for memory overlap. The summary's and the table's lines for the colour at place
  // (Place):
  void PrefetchAt(std::size_t place) const {
    __builtin_prefetch(&summary_[place >> 6]);
    __builtin_prefetch(&table_[place]);
  }
  // The summary's lines for the block of 16 levels a side that holds place and for the 26
  // blocks around it, where colours near place are found:
  void PrefetchAround(std::size_t place) const {
    const int r = int(place >> 12 & 15), g = int(place >> 16 & 15), b = int(place >> 20 & 15);
    for (int db = std::max(b - 1, 0); db <= std::min(b + 1, 15); ++db)
      for (int dg = std::max(g - 1, 0); dg <= std::min(g + 1, 15); ++dg)
        for (int dr = std::max(r - 1, 0); dr <= std::min(r + 1, 15); ++dr)
          __builtin_prefetch(&summary_[std::size_t(dr | dg << 4 | db << 8) << 6]);
  }

  // The nearest colour of each of count colours, given by their places (Place), into nearest:
  // Nearest's answers. Between two frames the reduce and the render stream megabytes through
  // the caches, so a frame's entries come from memory: asked for all at once, first the
  // summary's and then the table's that it leaves open, their waits overlap instead of
  // following one another.
  void NearestOfMany(const std::uint32_t* places, std::size_t count, std::uint8_t* nearest) const;

  // Where c's entry lies. The cube is stored in cubes of 16 levels a side (4 KiB, one page), each
  // as cubes of 4 (64 bytes, one cache line), each as its 64 colours: neighbouring colours, as a
  // picture and its dithering ask for, share lines and pages, where the plain order would put
  // colours one blue level apart 64 KiB apart.
  static std::size_t Place(platform::ColourValue c) {
    return Place(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
  }
  // The same from the channels, 0..255 each: each channel's bits land apart from the others',
  // so the place is the OR of three small tables' entries.
  static std::size_t Place(std::size_t r, std::size_t g, std::size_t b) {
    return PlaceBits[0][r] | PlaceBits[1][g] | PlaceBits[2][b];
  }

  const std::vector<OklabColour>& Oklab() const { return oklab_; }
  // The mean RGB distance from each colour to its nearest other colour; 0 for one colour.
  double Spacing() const { return spacing_; }
  platform::ColourValue Colour(int index) const { return colours_[std::size_t(index)]; }
  int Size() const { return int(colours_.size()); }

private:
  // The bits of Place that a channel value gives, by channel (red, green, blue) and value.
  static constexpr auto PlaceBits = [] {
    std::array<std::array<std::uint32_t, 256>, 3> bits{};
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t v = 0; v < 256; ++v)
        bits[c][v] = (v >> 4) << (12 + 4 * c) | (v >> 2 & 3) << (6 + 2 * c) | (v & 3) << (2 * c);
    return bits;
  }();

  static constexpr std::uint8_t Mixed = 0xFF; // a summary cube whose colours differ
  static_assert(MaxPaletteColours <= Mixed, "a palette index must never read as Mixed");

  std::vector<platform::ColourValue> colours_;
  std::vector<OklabColour> oklab_;
  double spacing_ = 0;
  std::unique_ptr<std::uint8_t[]> table_;
  // One entry a cache line of the table, a cube of 4 levels a side (256 KiB): its colours'
  // index when they all have the same, Mixed otherwise.
  std::unique_ptr<std::uint8_t[]> summary_;
};

} // namespace vodu::mosaic
