#include "mosaic/palette_mapping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "mosaic/palette_mapping_wide.h"

namespace vodu::mosaic {
namespace {

// The classic recursive 8 x 8 Bayer matrix: every value 0..63 once, neighbours far apart.
constexpr std::uint8_t Bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The diffusion's change test compares two grainy samples of a brick, which differ by about 1.4
// times as much as one differs from the palette colour the hold test compares with. Measured on a
// still scene with grain of 3 levels: at 1 times the default tolerance 5 % of the bricks flip
// from frame to frame (those chosen anew cascade), at 1.5 times 0.65 %.
constexpr double ChangeFactor = 1.5;

// Bricks looked up together: enough for their waits for memory to overlap, few enough for the
// lists of them to stay in the level-1 cache from one batch to the next.
constexpr int LookedUpTogether = 512;

platform::ColourValue Pack(int r, int g, int b) {
  return platform::ColourValue(r) | platform::ColourValue(g) << 8 | platform::ColourValue(b) << 16;
}

// A pixel's B, G, R bytes as one number, blue lowest: the way a 32-bit pixel holds them.
std::uint32_t PixelBytes(const std::uint8_t* p, int bytes) {
  if constexpr (std::endian::native == std::endian::little)
    if (bytes == 4) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v & 0xFFFFFF;
    }
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

// Writes PixelBytes v into the pixel at p; a 32-bit pixel keeps its alpha.
void PutPixelBytes(std::uint8_t* p, std::uint32_t v, int bytes) {
  if constexpr (std::endian::native == std::endian::little)
    if (bytes == 4) {
      std::uint32_t old;
      std::memcpy(&old, p, 4);
      v |= old & 0xFF000000u;
      std::memcpy(p, &v, 4);
      return;
    }
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
}

// PixelBytes and ColourValue hold the channels in opposite orders; the swap is its own inverse.
std::uint32_t Swapped(std::uint32_t v) {
  return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
}

} // namespace

double OrderedOffset(int x, int y) { return (Bayer[y & 7][x & 7] + 0.5) / 64.0 - 0.5; }

double OrderedSpread(const NearestColourTable& table) {
  return std::max(8.0, table.Spacing() / std::sqrt(3.0) * 1.5);
}

PaletteMapping::PaletteMapping(const NearestColourTable& table, MappingSettings settings,
                               MappingLoops loops)
    : table_(table), settings_(settings), tolerance_(float(settings.hold / 100)) {
  wide_ = loops == MappingLoops::Widest && wide::Available();
  for (int k = 0; k < table.Size(); ++k) {
    lab_.push_back(FastOklab(table.Colour(k)));
    paletteBytes_[k] = Swapped(table.Colour(k));
  }
  if (settings.dither == DitherMode::Ordered) {
    const double spread = OrderedSpread(table);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        offsets_[y][x] = int(std::lround(OrderedOffset(x, y) * spread));
  }
}

void PaletteMapping::Map(platform::Image& image) {
  const bool sameScene = width_ == image.Width() && height_ == image.Height() && width_ > 0;
  width_ = image.Width();
  height_ = image.Height();
  const std::size_t bricks = std::size_t(width_) * std::size_t(height_);
  if (!sameScene) {
    indices_.assign(bricks, 0);
    pixels_.assign(bricks, 0);
    decidedFrom_.assign(bricks, 0);
    decidedLab_.assign(bricks, FastLab{});
    keep_.assign(bricks, 0);
  }
  if (settings_.dither == DitherMode::Diffuse) {
    if (!sameScene) places_.assign(bricks, 0);
    return MapDiffused(image, sameScene);
  }
  // The mode and holding are decided once per picture: the loop itself has no branch on them.
  const bool held = sameScene && settings_.hold > 0;
  const bool ordered = settings_.dither == DitherMode::Ordered;
  if (ordered && held)
    MapPlain<true, true>(image, sameScene);
  else if (ordered)
    MapPlain<true, false>(image, sameScene);
  else if (held)
    MapPlain<false, true>(image, sameScene);
  else
    MapPlain<false, false>(image, sameScene);
}

// A brick with the bytes it had in the frame before keeps its index: its target is the same
// (the mask is fixed), so is its nearest colour, and the hold test that kept or replaced its
// previous colour gives the same answer again. The others are looked up together, and those
// whose nearest colour is not their previous one take the hold test together.
template <bool Ordered, bool Held>
void PaletteMapping::MapPlain(platform::Image& image, bool sameScene) {
  const int rows = std::max(1, LookedUpTogether / width_);
  for (int top = 0; top < height_; top += rows)
    MapRows<Ordered, Held>(image, sameScene, top, std::min(height_, top + rows));
}

template <bool Ordered, bool Held>
void PaletteMapping::MapRows(platform::Image& image, bool sameScene, int top, int bottom) {
  const int bytes = image.BitsPerPixel() / 8;
  // Room for the wide passes' whole groups of 8 past the most entries.
  const std::size_t most = std::size_t(bottom - top) * std::size_t(width_) + 8;
  if (pending_.size() < most) {
    for (auto* list : {&pending_, &pendingAt_, &targets_, &places_, &previous_, &asked_,
                       &askedColours_, &failing_})
      list->resize(most);
    nearest_.resize(most);
  }
  std::uint32_t* const bricks = pending_.data();
  std::uint32_t* const at = pendingAt_.data();
  platform::ColourValue* const targets = targets_.data();
  std::uint32_t* const places = places_.data();
  std::uint32_t* const previous = previous_.data();
  std::uint8_t* const indices = indices_.data();
  std::uint32_t* const recorded = pixels_.data();
  std::uint8_t* const first = image.Row(top); // the pixels' offsets count from here
  // Whether a brick changed is as likely as not in grainy footage, so the loops take no branch
  // on it: every brick is written in its colour of the frame before and listed, and the list
  // grows only by the changed ones.
  std::size_t count = 0;
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* p = image.Row(y);
    const int* offsets = offsets_[y & 7];
    std::size_t brick = std::size_t(y) * std::size_t(width_);
    int x = 0;
    if (bytes == 4 && wide_) {
      x = width_ / 8 * 8;
      count = wide::ListChanged(p, std::uint32_t(p - first), std::uint32_t(brick), std::size_t(x),
                                sameScene, Ordered ? offsets : nullptr, recorded, indices,
                                paletteBytes_, {bricks, at, targets, places, previous}, count);
      p += 4 * x, brick += std::size_t(x);
    }
    for (; x < width_; ++x, p += bytes, ++brick) {
      const std::uint32_t pixel = PixelBytes(p, bytes);
      const bool changed = !sameScene || pixel != recorded[brick];
      platform::ColourValue target = Swapped(pixel);
      if constexpr (Ordered) {
        const int offset = offsets[x & 7];
        target = Pack(std::clamp(int(pixel >> 16 & 0xFF) + offset, 0, 255),
                      std::clamp(int(pixel >> 8 & 0xFF) + offset, 0, 255),
                      std::clamp(int(pixel & 0xFF) + offset, 0, 255));
      }
      recorded[brick] = pixel;
      PutPixelBytes(p, paletteBytes_[indices[brick]], bytes);
      bricks[count] = std::uint32_t(brick);
      at[count] = std::uint32_t(p - first);
      targets[count] = target;
      places[count] = std::uint32_t(NearestColourTable::Place(target));
      previous[count] = indices[brick];
      count += changed;
    }
  }
  std::uint8_t* const nearest = nearest_.data();
  table_.NearestOfMany(places, count, nearest);
  // The changed bricks whose nearest colour is not their previous one, with their targets; the
  // others keep the colour already written.
  std::uint32_t* const asked = asked_.data();
  platform::ColourValue* const colours = askedColours_.data();
  std::size_t asks = 0;
  if (wide_) {
    asks = wide::ListDiffering(nearest, previous, targets, count, asked, colours);
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      asked[asks] = std::uint32_t(k);
      colours[asks] = targets[k];
      asks += nearest[k] != previous[k];
    }
  }
  const auto put = [&](std::size_t k) {
    const int index = nearest[k];
    indices[bricks[k]] = std::uint8_t(index);
    PutPixelBytes(first + at[k], paletteBytes_[index], bytes);
  };
  if constexpr (!Held) {
    for (std::size_t j = 0; j < asks; ++j)
      put(asked[j]);
  } else {
    // They keep their previous colour until it fails the hold test.
    std::uint32_t* const failing = failing_.data();
    std::size_t fails = 0;
    if (wide_) {
      fails = wide::ListNotHolding(colours, asked, asks, nearest, previous, lab_.data(), tolerance_,
                                   failing);
    } else {
      askedLab_.resize(asks);
      FastOklabOfMany(colours, asks, askedLab_.data());
      for (std::size_t j = 0; j < asks; ++j) {
        const std::size_t k = asked[j];
        failing[fails] = std::uint32_t(k);
        fails += !Holds(askedLab_[j], int(previous[k]), nearest[k]);
      }
    }
    for (std::size_t j = 0; j < fails; ++j)
      put(failing[j]);
  }
}

// Serpentine Floyd-Steinberg: 7/16 ahead, 3/16, 5/16 and 1/16 below. The error is kept in
// sixteenths of a level, whole numbers: every share and sum of shares is such a number, so this
// is the diffusion in exact arithmetic.
//
// With a previous frame, a brick whose colour is within ChangeFactor times the hold tolerance
// of the colour it had when its palette colour was last chosen keeps that palette colour; its
// error still spreads, so the bricks chosen anew see about the neighbourhood they saw before,
// and those also keep their colour while it holds (as in MapPlain). The error reaches only
// bricks later in the diffusion's order and only changes those chosen anew, so the diffusion
// stops at the last of them: a frame that changed nowhere is not diffused at all.
void PaletteMapping::MapDiffused(platform::Image& image, bool sameScene) {
  const int bytes = image.BitsPerPixel() / 8;
  const bool held = sameScene && settings_.hold > 0;
  const float changed = float(ChangeFactor) * tolerance_;
  // Which bricks are chosen anew, a batch of rows at a time; the Oklab of the changed ones is
  // worked out together.
  std::uint64_t blocks[64] = {}; // the blocks of 16 levels a side that hold changed colours
  const int rows = std::max(1, LookedUpTogether / width_);
  for (int top = 0; top < height_; top += rows) {
    std::uint64_t fresh[64] = {}; // blocks first met in this batch
    asked_.clear();
    askedColours_.clear();
    for (int y = top; y < std::min(height_, top + rows); ++y) {
      const std::uint8_t* p = image.Row(y);
      std::size_t brick = std::size_t(y) * std::size_t(width_);
      for (int x = 0; x < width_; ++x, p += bytes, ++brick) {
        const std::uint32_t pixel = PixelBytes(p, bytes);
        const platform::ColourValue source = Swapped(pixel);
        // The same bytes as in the frame before: the brick was kept with the same test, or
        // chosen anew from these very bytes, and is kept.
        const bool same = pixel == pixels_[brick];
        pixels_[brick] = pixel;
        keep_[brick] = held;
        if (!held) decidedFrom_[brick] = source;
        // The entries the diffusion may want for a brick chosen anew are those of its target in
        // the frame before, or near them, and near its colour: asked for now, they arrive while
        // the bricks to choose anew are found.
        if (!same) {
          const std::size_t block = NearestColourTable::Place(source) >> 12;
          const std::uint64_t bit = std::uint64_t(1) << (block & 63);
          fresh[block >> 6] |= bit & ~blocks[block >> 6];
          blocks[block >> 6] |= bit;
          table_.PrefetchAt(places_[brick]);
        }
        if (held ? !same && source != decidedFrom_[brick] : settings_.hold > 0) {
          asked_.push_back(std::uint32_t(brick));
          askedColours_.push_back(source);
        }
      }
    }
    for (std::size_t word = 0; word < 64; ++word)
      for (std::uint64_t bits = fresh[word]; bits != 0; bits &= bits - 1)
        table_.PrefetchAround((word << 6 | std::size_t(std::countr_zero(bits))) << 12);
    askedLab_.resize(asked_.size());
    FastOklabOfMany(askedColours_.data(), askedColours_.size(), askedLab_.data());
    for (std::size_t j = 0; j < asked_.size(); ++j) {
      const std::size_t brick = asked_[j];
      if (held) {
        if (FastDistance(askedLab_[j], decidedLab_[brick]) <= changed) continue;
        keep_[brick] = 0;
        decidedFrom_[brick] = askedColours_[j];
      }
      decidedLab_[brick] = askedLab_[j];
    }
  }
  // The last brick chosen anew in the diffusion's order (row by row, odd rows leftward), as
  // the number of bricks up to it in that order; the error stops there.
  std::size_t diffused = 0;
  for (int y = height_ - 1; y >= 0 && diffused == 0; --y) {
    const std::uint8_t* keep = keep_.data() + std::size_t(y) * std::size_t(width_);
    for (int k = width_ - 1; k >= 0 && diffused == 0; --k)
      if (!keep[y % 2 == 1 ? width_ - 1 - k : k])
        diffused = std::size_t(y) * std::size_t(width_) + std::size_t(k) + 1;
  }
  const std::size_t rowError = 3 * (std::size_t(width_) + 2); // a column of margin each side
  error_.assign(2 * rowError, 0);
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = image.Row(y);
    const std::size_t first = std::size_t(y) * std::size_t(width_);
    const std::uint8_t* index = indices_.data() + first;
    // Past the error's end only kept colours are written.
    const int spread = int(std::min(std::size_t(width_), diffused - std::min(diffused, first)));
    const bool leftward = y % 2 == 1;
    if (spread < width_)
      for (int k = spread; k < width_; ++k) {
        const int x = leftward ? width_ - 1 - k : k;
        PutPixelBytes(row + std::ptrdiff_t(x) * bytes, paletteBytes_[index[x]], bytes);
      }
    if (spread == 0) continue;
    const std::int32_t* here = error_.data() + (y % 2) * rowError + 3;
    std::int32_t* below = error_.data() + ((y + 1) % 2) * rowError + 3;
    std::fill(below - 3, below - 3 + rowError, 0);
    const int step = leftward ? -1 : 1;
    // The share 7/16 ahead is carried to the next brick; of the shares below, the one behind
    // completes its brick's sum, the two others are carried.
    std::int32_t ahead[3] = {}, behind[3] = {}, under[3] = {};
    int x = leftward ? width_ - 1 : 0;
    for (int k = 0; k < spread; ++k, x += step) {
      std::uint8_t* p = row + std::ptrdiff_t(x) * bytes;
      const std::uint32_t source = PixelBytes(p, bytes);
      const std::int32_t* e = here + 3 * x;
      // Rounded to nearest, halves up, and clamped to a channel value.
      const auto channel = [](std::uint32_t value, std::int32_t error) {
        return (std::clamp(std::int32_t(value) * 16 + error, 0, 255 * 16) + 8) >> 4;
      };
      const int t[3] = {channel(source >> 16 & 0xFF, e[0] + ahead[0]),
                        channel(source >> 8 & 0xFF, e[1] + ahead[1]),
                        channel(source & 0xFF, e[2] + ahead[2])};
      const std::size_t brick = first + std::size_t(x);
      int chosen = index[x];
      if (!keep_[brick]) {
        const std::size_t place =
            NearestColourTable::Place(std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2]));
        places_[brick] = std::uint32_t(place);
        const int best = table_.NearestAt(place);
        if (!held || best == chosen || !Holds(FastOklab(Pack(t[0], t[1], t[2])), chosen, best))
          chosen = best;
        indices_[brick] = std::uint8_t(chosen);
      }
      const std::uint32_t out = paletteBytes_[chosen];
      PutPixelBytes(p, out, bytes);
      const std::int32_t err[3] = {t[0] - std::int32_t(out >> 16 & 0xFF),
                                   t[1] - std::int32_t(out >> 8 & 0xFF),
                                   t[2] - std::int32_t(out & 0xFF)};
      std::int32_t* sum = below + 3 * (x - step);
      for (int c = 0; c < 3; ++c) {
        ahead[c] = 7 * err[c];
        sum[c] = behind[c] + 3 * err[c];
        behind[c] = under[c] + 5 * err[c];
        under[c] = err[c];
      }
    }
    // The last brick's own share and the one past it (a margin column when at the edge).
    std::int32_t* sum = below + 3 * (x - step);
    for (int c = 0; c < 3; ++c) {
      sum[c] = behind[c];
      sum[3 * step + c] = under[c];
    }
  }
}

} // namespace vodu::mosaic
