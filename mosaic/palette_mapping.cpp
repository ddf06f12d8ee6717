#include "mosaic/palette_mapping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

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

// Rounded to nearest (halves away from zero) and clamped to a channel value.
int ToChannel(float v) { return int(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

platform::ColourValue Pack(int r, int g, int b) {
  return platform::ColourValue(r) | platform::ColourValue(g) << 8 | platform::ColourValue(b) << 16;
}

void Store(std::uint8_t* p, platform::ColourValue c) {
  p[0] = std::uint8_t(platform::Blue(c));
  p[1] = std::uint8_t(platform::Green(c));
  p[2] = std::uint8_t(platform::Red(c));
}

platform::ColourValue Load(const std::uint8_t* p) {
  return platform::ColourValue(p[2]) | platform::ColourValue(p[1]) << 8 |
         platform::ColourValue(p[0]) << 16;
}

} // namespace

double OrderedOffset(int x, int y) { return (Bayer[y & 7][x & 7] + 0.5) / 64.0 - 0.5; }

double OrderedSpread(const NearestColourTable& table) {
  return std::max(8.0, table.Spacing() / std::sqrt(3.0) * 1.5);
}

PaletteMapping::PaletteMapping(const NearestColourTable& table, MappingSettings settings)
    : table_(table), settings_(settings), tolerance_(float(settings.hold / 100)) {
  for (int k = 0; k < table.Size(); ++k)
    lab_.push_back(FastOklab(table.Colour(k)));
  if (settings.dither == DitherMode::Ordered) {
    const double spread = OrderedSpread(table);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        offsets_[y][x] = int(std::lround(OrderedOffset(x, y) * spread));
  }
}

PaletteMapping::FastLab PaletteMapping::FastOklab(platform::ColourValue c) {
  static const auto linear = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v)
      t[std::size_t(v)] = float(LinearFromSrgb(v));
    return t;
  }();
  const float r = linear[std::size_t(platform::Red(c))];
  const float g = linear[std::size_t(platform::Green(c))];
  const float b = linear[std::size_t(platform::Blue(c))];
  // Cube root: an exponent-thirding first guess from the bits (within 4 %), then one step of
  // Halley's method, which cubes the error (about 1e-5 left).
  const auto cbrt = [](float v) {
    if (v <= 0) return 0.0f;
    const float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) / 3 + 709921077u);
    const float y3 = y * y * y;
    return y * (y3 + 2 * v) / (2 * y3 + v);
  };
  const float l = cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

float PaletteMapping::Distance(const FastLab& x, const FastLab& y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

bool PaletteMapping::Holds(platform::ColourValue target, int previous, int best) const {
  const FastLab lab = FastOklab(target);
  return Distance(lab, lab_[std::size_t(previous)]) - Distance(lab, lab_[std::size_t(best)]) <=
         tolerance_;
}

void PaletteMapping::Map(platform::Image& image) {
  const bool sameScene = width_ == image.Width() && height_ == image.Height() && width_ > 0;
  width_ = image.Width();
  height_ = image.Height();
  const std::size_t bricks = std::size_t(width_) * std::size_t(height_);
  if (!sameScene) {
    indices_.assign(bricks, 0);
    decidedFrom_.assign(bricks, 0);
    decidedLab_.assign(bricks, FastLab{});
    // No colour has bits 24-31 set, so no brick of the first frame finds its colour here.
    lastTarget_.assign(bricks, 0xFFFFFFFFu);
    lastBest_.assign(bricks, 0);
  }
  const bool held = sameScene && settings_.hold > 0;
  if (settings_.dither == DitherMode::Diffuse) return MapDiffused(image, sameScene);
  // The mode and holding are decided once per picture: the loop itself has no branch on them.
  const bool ordered = settings_.dither == DitherMode::Ordered;
  if (ordered && held)
    MapPlain<true, true>(image);
  else if (ordered)
    MapPlain<true, false>(image);
  else if (held)
    MapPlain<false, true>(image);
  else
    MapPlain<false, false>(image);
}

template <bool Ordered, bool Held> void PaletteMapping::MapPlain(platform::Image& image) {
  const int bytes = image.BitsPerPixel() / 8;
  targets_.resize(std::size_t(width_));
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = image.Row(y);
    const int* offsets = offsets_[y & 7];
    // A row's colours first, each entry asked for ahead of its use.
    const std::uint8_t* p = row;
    const platform::ColourValue* looked = lastTarget_.data() + std::size_t(y) * std::size_t(width_);
    for (int x = 0; x < width_; ++x, p += bytes) {
      platform::ColourValue target = Load(p);
      if constexpr (Ordered) {
        const int offset = offsets[x & 7];
        target = Pack(std::clamp(p[2] + offset, 0, 255), std::clamp(p[1] + offset, 0, 255),
                      std::clamp(p[0] + offset, 0, 255));
      }
      targets_[std::size_t(x)] = target;
      if (target != looked[x]) table_.Prefetch(target);
    }
    const std::size_t first = std::size_t(y) * std::size_t(width_);
    std::uint8_t* index = indices_.data() + first;
    platform::ColourValue* last = lastTarget_.data() + first;
    std::uint8_t* lastBest = lastBest_.data() + first;
    std::uint8_t* out = row;
    for (int x = 0; x < width_; ++x, out += bytes, ++index, ++last, ++lastBest) {
      const platform::ColourValue target = targets_[std::size_t(x)];
      // A brick whose colour is the one it had in the frame before has the same nearest colour.
      int best = target == *last ? *lastBest : table_.Nearest(target);
      *last = target;
      *lastBest = std::uint8_t(best);
      if constexpr (Held)
        if (best != *index && Holds(target, *index, best)) best = *index;
      *index = std::uint8_t(best);
      Store(out, table_.Colour(best));
    }
  }
}

// Serpentine Floyd-Steinberg in 8-bit sRGB units: 7/16 ahead, 3/16, 5/16 and 1/16 below. With a
// previous frame, a brick whose colour is within ChangeFactor times the hold tolerance of the
// colour it had when its palette colour was last chosen keeps that palette colour; its error
// still spreads, so the bricks chosen anew see about the neighbourhood they saw before, and
// those also keep their colour while it holds (as in MapPlain).
void PaletteMapping::MapDiffused(platform::Image& image, bool sameScene) {
  const int bytes = image.BitsPerPixel() / 8;
  const std::size_t rowFloats = 3 * (std::size_t(width_) + 2); // one column of margin each side
  error_.assign(2 * rowFloats, 0.0f);
  const float changed = float(ChangeFactor) * tolerance_;
  for (int y = 0; y < height_; ++y) {
    float* here = error_.data() + (y % 2) * rowFloats;
    float* below = error_.data() + ((y + 1) % 2) * rowFloats;
    std::fill(below, below + rowFloats, 0.0f);
    const bool leftward = y % 2 == 1;
    const int step = leftward ? -1 : 1;
    // The targets are the row's colours moved by the diffused error, mostly within the same
    // summary entries: asking for those of the colours themselves brings most in ahead.
    for (int x = 0; x < width_; ++x)
      table_.Prefetch(Load(image.Row(y) + std::ptrdiff_t(x) * bytes));
    for (int k = 0; k < width_; ++k) {
      const int x = leftward ? width_ - 1 - k : k;
      std::uint8_t* p = image.Row(y) + std::ptrdiff_t(x) * bytes;
      const std::size_t brick = std::size_t(y) * std::size_t(width_) + std::size_t(x);
      const platform::ColourValue source = Load(p);
      float* e = here + 3 * (x + 1);
      const platform::ColourValue target =
          Pack(ToChannel(platform::Red(source) + e[0]), ToChannel(platform::Green(source) + e[1]),
               ToChannel(platform::Blue(source) + e[2]));
      int chosen = indices_[brick];
      const bool held = sameScene && settings_.hold > 0;
      bool keep = held;
      FastLab lab;
      if (keep && source != decidedFrom_[brick]) {
        lab = FastOklab(source);
        keep = Distance(lab, decidedLab_[brick]) <= changed;
      } else if (!keep) {
        lab = FastOklab(source);
      }
      if (!keep) {
        const int best = table_.Nearest(target);
        chosen = held && best != chosen && Holds(target, chosen, best) ? chosen : best;
        decidedFrom_[brick] = source;
        decidedLab_[brick] = lab;
      }
      indices_[brick] = std::uint8_t(chosen);
      const platform::ColourValue out = table_.Colour(chosen);
      Store(p, out);
      const float err[3] = {float(platform::Red(target) - platform::Red(out)),
                            float(platform::Green(target) - platform::Green(out)),
                            float(platform::Blue(target) - platform::Blue(out))};
      float* ahead = e + 3 * step;
      float* under = below + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        ahead[c] += err[c] * (7.0f / 16);
        under[c - 3 * step] += err[c] * (3.0f / 16);
        under[c] += err[c] * (5.0f / 16);
        under[c + 3 * step] += err[c] * (1.0f / 16);
      }
    }
  }
}

} // namespace vodu::mosaic
