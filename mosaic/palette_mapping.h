// Mapping a picture of one pixel a brick onto a palette: plain nearest, an ordered mask or error
// diffusion, and, from frame to frame of footage, holding each brick's colour while it stays
// good enough, so that camera grain does not make a still scene flicker.
#pragma once

#include <cstdint>
#include <vector>

#include "mosaic/fast_oklab.h"
#include "mosaic/nearest_colour.h"
#include "platform/image.h"

namespace vodu::mosaic {

enum class DitherMode {
  None,    // each brick its nearest colour
  Ordered, // a fixed 8 x 8 Bayer mask added before the nearest colour is taken: the same for
           // every frame, so a still scene stays still
  Diffuse, // Floyd-Steinberg error diffusion, serpentine; in footage only where the picture
           // changed, the other bricks keeping their colour
};

// Hold tolerance in Oklab distance x 100 (about a just noticeable difference at 1 to 2): a brick
// keeps its previous colour while that colour is at most this much farther from the brick's
// colour than the nearest is. 0 turns holding off. The default is what bench/README.md measured:
// grain in a still scene flips well under 1 % of the bricks from frame to frame.
inline constexpr double DefaultHoldTolerance = 2.0;
inline constexpr double MaxHoldTolerance = 100.0;

struct MappingSettings {
  DitherMode dither = DitherMode::None;
  double hold = DefaultHoldTolerance; // 0..MaxHoldTolerance
};

// Which loops the plain and ordered mapping run: eight bricks at a time where the processor has
// AVX2 (mosaic/palette_mapping_wide.h), or one at a time, as on other processors. Both give the
// same bytes; the tests hold each against a brick-by-brick reference.
enum class MappingLoops { Widest, Plain };

// One mapping per sequence of pictures and per thread; the table is shared, read only.
class PaletteMapping {
public:
  PaletteMapping(const NearestColourTable& table, MappingSettings settings,
                 MappingLoops loops = MappingLoops::Widest);

  // Replaces every pixel of image (24 or 32 bits; alpha left as it is) by a palette colour and
  // records the palette index of each in Indices(), row by row. A picture of the same size as the
  // one before is taken as the next frame of the same scene: holding and the diffusion's
  // "changed" test look at the previous frame. One of another size, or the first, starts afresh.
  void Map(platform::Image& image);

  // Forgets the previous frame: the next Map starts afresh.
  void Restart() { width_ = height_ = 0; }

  const std::vector<std::uint8_t>& Indices() const { return indices_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The Oklab the hold and change tests use (mosaic/fast_oklab.h).
  using FastLab = mosaic::FastLab;
  static FastLab FastOklab(platform::ColourValue c) { return mosaic::FastOklab(c); }

private:
  template <bool Ordered, bool Held> void MapPlain(platform::Image& image, bool sameScene);
  // Rows top..bottom - 1 of MapPlain's picture.
  template <bool Ordered, bool Held>
  void MapRows(platform::Image& image, bool sameScene, int top, int bottom);
  void MapDiffused(platform::Image& image, bool sameScene);
  // Whether palette colour previous is within the hold tolerance of best for a target whose
  // Oklab is lab.
  bool Holds(const FastLab& lab, int previous, int best) const {
    return FastDistance(lab, lab_[std::size_t(previous)]) -
               FastDistance(lab, lab_[std::size_t(best)]) <=
           tolerance_;
  }

  const NearestColourTable& table_;
  const MappingSettings settings_;
  const float tolerance_;                // the hold tolerance in Oklab units
  bool wide_ = false;                    // whether MapRows takes its passes 8 bricks at a time
  std::vector<FastLab> lab_;             // the palette's colours
  std::uint32_t paletteBytes_[256] = {}; // the palette's colours as a pixel's B, G, R bytes
  int offsets_[8][8] = {};               // the ordered mask, in channel levels
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> indices_;
  // Each brick's B, G, R bytes in the frame before: a brick that has them again keeps its
  // index, as the same target with the same previous colour gives the same answer.
  std::vector<std::uint32_t> pixels_;
  std::vector<platform::ColourValue> decidedFrom_; // diffusion: a brick's colour when chosen
  std::vector<FastLab> decidedLab_;                // the same in Oklab
  std::vector<std::uint8_t> keep_;                 // diffusion: the bricks not chosen anew
  std::vector<std::int32_t> error_;                // diffusion: two rows of r, g, b, in 1/16 levels
  // The bricks looked up together, in order: their numbers, their pixels' byte offsets from the
  // first row looked up, targets, places in the table, previous indices and nearest colours. In
  // diffusion places_ is every brick's instead: its target's place when it was last chosen.
  std::vector<std::uint32_t> pending_;
  std::vector<std::uint32_t> pendingAt_;
  std::vector<platform::ColourValue> targets_;
  std::vector<std::uint32_t> places_;
  std::vector<std::uint32_t> previous_;
  std::vector<std::uint8_t> nearest_;
  // Bricks whose Oklab is wanted (a hold or change test), their colours and their Oklab; of those
  // the hold test asked about, the ones it replaced.
  std::vector<std::uint32_t> asked_;
  std::vector<platform::ColourValue> askedColours_;
  std::vector<std::uint32_t> failing_;
  std::vector<FastLab> askedLab_;
};

// The offset the ordered mask adds at brick (x, y), -0.5..0.5 of the mask's spread.
double OrderedOffset(int x, int y);

// The spread of the ordered mask for a palette, in channel levels: 1.5 times the mean RGB
// distance from each colour to its nearest other colour over the square root of 3 (per channel),
// at least 8. Measured on flat areas mixed from neighbouring `solid` colours, 1.5 keeps their
// average nearest the source (5.8 levels off on average; 6.3 at 2 times, 6.0 at 1 time).
double OrderedSpread(const NearestColourTable& table);

} // namespace vodu::mosaic
