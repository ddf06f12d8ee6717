#include "mosaic/palette_mapping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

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

PaletteMapping::PaletteMapping(const NearestColourTable& table, MappingSettings settings)
    : table_(table), settings_(settings), tolerance_(float(settings.hold / 100)) {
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
  if (settings_.dither == DitherMode::Diffuse) return MapDiffused(image, sameScene);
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
  const int bytes = image.BitsPerPixel() / 8;
  pending_.clear();
  pendingAt_.clear();
  targets_.clear();
  places_.clear();
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* p = image.Row(y);
    const int* offsets = offsets_[y & 7];
    std::size_t brick = std::size_t(y) * std::size_t(width_);
    for (int x = 0; x < width_; ++x, p += bytes, ++brick) {
      const std::uint32_t pixel = PixelBytes(p, bytes);
      if (sameScene && pixel == pixels_[brick]) {
        PutPixelBytes(p, paletteBytes_[indices_[brick]], bytes);
        continue;
      }
      pixels_[brick] = pixel;
      platform::ColourValue target = Swapped(pixel);
      if constexpr (Ordered) {
        const int offset = offsets[x & 7];
        target = Pack(std::clamp(p[2] + offset, 0, 255), std::clamp(p[1] + offset, 0, 255),
                      std::clamp(p[0] + offset, 0, 255));
      }
      pending_.push_back(std::uint32_t(brick));
      pendingAt_.push_back(std::size_t(p - image.Pixels()));
      targets_.push_back(target);
      places_.push_back(std::uint32_t(NearestColourTable::Place(target)));
    }
  }
  nearest_.resize(pending_.size());
  table_.NearestOfMany(places_.data(), places_.size(), nearest_.data());
  const auto put = [&](std::size_t k, int index) {
    indices_[pending_[k]] = std::uint8_t(index);
    PutPixelBytes(image.Pixels() + pendingAt_[k], paletteBytes_[index], bytes);
  };
  asked_.clear();
  askedColours_.clear();
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    if (Held && nearest_[k] != indices_[pending_[k]]) {
      asked_.push_back(std::uint32_t(k));
      askedColours_.push_back(targets_[k]);
    } else {
      put(k, nearest_[k]);
    }
  }
  if constexpr (Held) {
    askedLab_.resize(asked_.size());
    FastOklabOfMany(askedColours_.data(), askedColours_.size(), askedLab_.data());
    for (std::size_t j = 0; j < asked_.size(); ++j) {
      const std::size_t k = asked_[j];
      const int best = nearest_[k], previous = indices_[pending_[k]];
      put(k, Holds(askedLab_[j], previous, best) ? previous : best);
    }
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
  const std::size_t bricks = std::size_t(width_) * std::size_t(height_);
  // Which bricks are chosen anew; the Oklab of the changed ones is worked out together.
  asked_.clear();
  askedColours_.clear();
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* p = image.Row(y);
    std::size_t brick = std::size_t(y) * std::size_t(width_);
    for (int x = 0; x < width_; ++x, p += bytes, ++brick) {
      const std::uint32_t pixel = PixelBytes(p, bytes);
      const platform::ColourValue source = Swapped(pixel);
      // The same bytes as in the frame before: the brick was kept with the same test, or chosen
      // anew from these very bytes, and is kept.
      const bool same = pixel == pixels_[brick];
      pixels_[brick] = pixel;
      keep_[brick] = held;
      if (!held) decidedFrom_[brick] = source;
      if (held ? !same && source != decidedFrom_[brick] : settings_.hold > 0) {
        asked_.push_back(std::uint32_t(brick));
        askedColours_.push_back(source);
      }
    }
  }
  askedLab_.resize(asked_.size());
  FastOklabOfMany(askedColours_.data(), askedColours_.size(), askedLab_.data());
  // The last brick chosen anew in the diffusion's order: row by row, odd rows leftward.
  std::ptrdiff_t last = held ? -1 : std::ptrdiff_t(bricks) - 1;
  for (std::size_t j = 0; j < asked_.size(); ++j) {
    const std::size_t brick = asked_[j];
    if (held) {
      if (FastDistance(askedLab_[j], decidedLab_[brick]) <= changed) continue;
      keep_[brick] = 0;
      decidedFrom_[brick] = askedColours_[j];
      const std::ptrdiff_t y = std::ptrdiff_t(brick) / width_,
                           x = std::ptrdiff_t(brick) - y * width_;
      last = std::max(last, y * width_ + (y % 2 == 1 ? width_ - 1 - x : x));
    }
    decidedLab_[brick] = askedLab_[j];
  }
  const std::size_t rowError = 3 * (std::size_t(width_) + 2); // a column of margin each side
  error_.assign(2 * rowError, 0);
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = image.Row(y);
    if (std::ptrdiff_t(y) * width_ > last) {
      for (int x = 0; x < width_; ++x)
        PutPixelBytes(
            row + std::ptrdiff_t(x) * bytes,
            paletteBytes_[indices_[std::size_t(y) * std::size_t(width_) + std::size_t(x)]], bytes);
      continue;
    }
    std::int32_t* here = error_.data() + (y % 2) * rowError;
    std::int32_t* below = error_.data() + ((y + 1) % 2) * rowError;
    std::fill(below, below + rowError, 0);
    const bool leftward = y % 2 == 1;
    const int step = leftward ? -1 : 1;
    // The targets are the row's colours moved by the diffused error, mostly within the same
    // summary entries: asking for those of the colours themselves brings most in ahead.
    for (int x = 0; x < width_; ++x)
      table_.Prefetch(Swapped(PixelBytes(row + std::ptrdiff_t(x) * bytes, bytes)));
    for (int k = 0; k < width_; ++k) {
      const int x = leftward ? width_ - 1 - k : k;
      std::uint8_t* p = row + std::ptrdiff_t(x) * bytes;
      const std::size_t brick = std::size_t(y) * std::size_t(width_) + std::size_t(x);
      if (std::ptrdiff_t(y) * width_ + k > last) {
        PutPixelBytes(p, paletteBytes_[indices_[brick]], bytes);
        continue;
      }
      const platform::ColourValue source = Swapped(PixelBytes(p, bytes));
      std::int32_t* e = here + 3 * (x + 1);
      // Rounded to nearest, halves up, and clamped to a channel value.
      const auto channel = [](int value, std::int32_t error) {
        return (std::clamp(value * 16 + error, 0, 255 * 16) + 8) >> 4;
      };
      const int r = channel(platform::Red(source), e[0]);
      const int g = channel(platform::Green(source), e[1]);
      const int b = channel(platform::Blue(source), e[2]);
      int chosen = indices_[brick];
      if (!keep_[brick]) {
        const platform::ColourValue target = Pack(r, g, b);
        const int best = table_.Nearest(target);
        chosen = held && best != chosen && Holds(FastOklab(target), chosen, best) ? chosen : best;
        indices_[brick] = std::uint8_t(chosen);
      }
      const std::uint32_t out = paletteBytes_[chosen];
      PutPixelBytes(p, out, bytes);
      const std::int32_t err[3] = {r - std::int32_t(out >> 16 & 0xFF),
                                   g - std::int32_t(out >> 8 & 0xFF), b - std::int32_t(out & 0xFF)};
      std::int32_t* ahead = e + 3 * step;
      std::int32_t* under = below + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        ahead[c] += err[c] * 7;
        under[c - 3 * step] += err[c] * 3;
        under[c] += err[c] * 5;
        under[c + 3 * step] += err[c];
      }
    }
  }
}

} // namespace vodu::mosaic
