// PaletteMapping against the mapping written the plain way, one brick at a time: every lookup
// through Nearest, the hold test on each brick whose nearest colour changed, the diffusion in
// floating point over the whole picture. The mapping skips bricks whose bytes did not change,
// looks bricks up in batches of rows, diffuses in sixteenths of a level and stops at the last
// brick it chooses anew, and runs its passes eight bricks at a time where it can; none of that
// may change a single index or byte, with the wide passes or without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mosaic/palette_mapping.h"
#include "tests/support/synthetic_frames.h"

namespace vodu::mosaic {
namespace {

using platform::ColourValue;
using platform::Image;

// Runs a simple, stateful model of the mapping beside the real one and demands equal results after
// each frame. Sequence builds the frames; the test gives a copy of each to PaletteMapping and to
// PlainMapping, which both map in place. PlainMapping carries its indices, and for diffusion the
// colours it last decided from, from one frame to the next, so frames must go through one object
// in order. A change of size drops that state. Distances here are Euclidean in FastLab units, the
// scale in which the hold tolerance is given after division by 100.
float Distance(const FastLab& x, const FastLab& y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

// Pixels lie in memory as blue, green, red, while a ColourValue has red in its lowest byte, so the
// order is turned round here and back again in Store.
ColourValue Load(const std::uint8_t* p) {
  return ColourValue(p[2]) | ColourValue(p[1]) << 8 | ColourValue(p[0]) << 16;
}

// Writes three bytes only, so the fourth byte of a 32-bit pixel keeps its value.
void Store(std::uint8_t* p, ColourValue c) {
  p[0] = std::uint8_t(platform::Blue(c));
  p[1] = std::uint8_t(platform::Green(c));
  p[2] = std::uint8_t(platform::Red(c));
}

ColourValue Pack(int r, int g, int b) {
  return ColourValue(r) | ColourValue(g) << 8 | ColourValue(b) << 16;
}

class PlainMapping {
public:
  // The table is kept by reference and must outlive the mapping. The mask offsets are rounded to
  // whole levels once, so the ordered mode adds integers.
  PlainMapping(const NearestColourTable& table, MappingSettings settings)
      : table_(table), settings_(settings), tolerance_(float(settings.hold / 100)) {
    const double spread = OrderedSpread(table);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        offsets_[y][x] = int(std::lround(OrderedOffset(x, y) * spread));
  }

  void Map(Image& image) {
    const bool sameScene = width_ == image.Width() && height_ == image.Height();
    width_ = image.Width(), height_ = image.Height();
    const std::size_t bricks = std::size_t(width_) * std::size_t(height_);
    if (!sameScene) {
      indices_.assign(bricks, 0);
      decidedFrom_.assign(bricks, 0);
      decidedLab_.assign(bricks, FastLab{});
    }
    // The first frame and one of a new size have no earlier choice to hold; the zeros just
    // assigned to indices_ must not count as one.
    const bool held = sameScene && settings_.hold > 0;
    if (settings_.dither == DitherMode::Diffuse) return Diffuse(image, held);
    const int bytes = image.BitsPerPixel() / 8;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = image.Row(y) + x * bytes;
        ColourValue target = Load(p);
        if (settings_.dither == DitherMode::Ordered) {
          // The offset depends only on the brick's position modulo 8, so x = 9, y = 17 uses
          // offsets_[1][1] in each frame. All three channels get the same offset.
          const int offset = offsets_[y & 7][x & 7];
          target = Pack(std::clamp(p[2] + offset, 0, 255), std::clamp(p[1] + offset, 0, 255),
                        std::clamp(p[0] + offset, 0, 255));
        }
        std::uint8_t& index = indices_[std::size_t(y * width_ + x)];
        int best = table_.Nearest(target);
        if (held && best != index && Holds(target, index, best)) best = index;
        index = std::uint8_t(best);
        Store(p, table_.Colour(best));
      }
  }

  const std::vector<std::uint8_t>& Indices() const { return indices_; }

private:
  // The previous colour stays while it is at most the tolerance further from the target than the
  // best one. With hold 6 the tolerance is 0.06: distances of 0.10 and 0.05 differ by 0.05, so the
  // old colour is kept.
  bool Holds(ColourValue target, int previous, int best) const {
    const FastLab lab = FastOklab(target);
    return Distance(lab, FastOklab(table_.Colour(previous))) -
               Distance(lab, FastOklab(table_.Colour(best))) <=
           tolerance_;
  }

  void Diffuse(Image& image, bool held) {
    const int bytes = image.BitsPerPixel() / 8;
    // One spare brick at either end takes the error pushed past the picture's edges, so the inner
    // loop needs no edge test; x + 1 below skips the left one.
    const std::size_t rowFloats = 3 * (std::size_t(width_) + 2);
    std::vector<float> error(2 * rowFloats, 0.0f);
    const float changed = 1.5f * tolerance_;
    for (int y = 0; y < height_; ++y) {
      float* here = error.data() + (y % 2) * rowFloats;
      float* below = error.data() + ((y + 1) % 2) * rowFloats;
      // The two rows swap roles by parity, so this one still holds the errors of the row before
      // and must be cleared before new ones are added.
      std::fill(below, below + rowFloats, 0.0f);
      // Odd rows run right to left. The sign of step also mirrors where the error goes, so it
      // still moves on to bricks not yet visited.
      const int step = y % 2 == 1 ? -1 : 1;
      for (int k = 0; k < width_; ++k) {
        const int x = step < 0 ? width_ - 1 - k : k;
        std::uint8_t* p = image.Row(y) + x * bytes;
        const std::size_t brick = std::size_t(y * width_ + x);
        const ColourValue source = Load(p);
        float* e = here + 3 * (x + 1);
        const auto channel = [](float v) { return int(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
        const ColourValue target = Pack(channel(float(platform::Red(source)) + e[0]),
                                        channel(float(platform::Green(source)) + e[1]),
                                        channel(float(platform::Blue(source)) + e[2]));
        int chosen = indices_[brick];
        const FastLab lab = FastOklab(source);
        // The source is compared with the colour of the last decision, not of the last frame, so a
        // slow drift adds up until it passes 1.5 times the tolerance. The source is used without
        // its diffused error, which may vary while the picture stands still.
        const bool keep = held && Distance(lab, decidedLab_[brick]) <= changed;
        if (!keep) {
          const int best = table_.Nearest(target);
          // A brick decided anew may still keep its old index through the hold test; its source is
          // recorded either way as the new base for comparison.
          chosen = held && best != chosen && Holds(target, chosen, best) ? chosen : best;
          decidedFrom_[brick] = source;
          decidedLab_[brick] = lab;
        }
        indices_[brick] = std::uint8_t(chosen);
        const ColourValue out = table_.Colour(chosen);
        Store(p, out);
        // Kept bricks spread their error too. It is measured from the rounded and clamped target,
        // so it is a whole number and its sixteenths are exact in float: an error of 16 sends 7
        // ahead and 3, 5 and 1 to the row below.
        const float err[3] = {float(platform::Red(target) - platform::Red(out)),
                              float(platform::Green(target) - platform::Green(out)),
                              float(platform::Blue(target) - platform::Blue(out))};
        float* under = below + 3 * (x + 1);
        for (int c = 0; c < 3; ++c) {
          e[3 * step + c] += err[c] * (7.0f / 16);
          under[c - 3 * step] += err[c] * (3.0f / 16);
          under[c] += err[c] * (5.0f / 16);
          under[c + 3 * step] += err[c] * (1.0f / 16);
        }
      }
    }
  }

  const NearestColourTable& table_;
  const MappingSettings settings_;
  const float tolerance_;
  int offsets_[8][8] = {};
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> indices_;
  std::vector<ColourValue> decidedFrom_;
  std::vector<FastLab> decidedLab_;
};

// The fourth byte varies with the column, so a mapping that overwrites or shifts it shows in the
// byte comparison.
Image WithBits(const Image& source, int bits, std::uint8_t alpha) {
  Image image;
  image.Create(source.Width(), source.Height(), bits);
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      std::uint8_t* p = image.Row(y) + x * bits / 8;
      Store(p, source.ReadPixel(x, y));
      if (bits == 32) p[3] = std::uint8_t(alpha + x);
    }
  return image;
}

Image Copy(const Image& source) {
  Image image;
  image.Create(source.Width(), source.Height(), source.BitsPerPixel());
  std::copy(source.Pixels(), source.Pixels() + source.ByteSize(), image.Pixels());
  return image;
}

// A scene of 83 x 47 bricks (batches of rows that do not divide it) through a sequence that
// has every case: fresh grain, a frame repeated byte for byte, a change in the last rows only
// (the diffusion runs to there), one in the first rows only, a drift, and at the end a frame of
// another size, which starts afresh.
std::vector<Image> Sequence(int bits) {
  std::mt19937 random(3);
  std::normal_distribution<double> grain(0, 2.5);
  const Image scene = testing::PhotographicFrame(83, 47, 1);
  std::vector<Image> frames;
  // The generator is captured by reference and moves on, so two calls on the same scene give
  // different grain; its fixed seed makes the sequence the same for each case.
  const auto grainy = [&](const Image& base) {
    Image image = WithBits(base, bits, 40);
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x)
        for (int c = 0; c < 3; ++c) {
          std::uint8_t& v = image.Row(y)[x * bits / 8 + c];
          v = std::uint8_t(std::clamp(std::lround(v + grain(random)), 0L, 255L));
        }
    return image;
  };
  frames.push_back(grainy(scene));
  frames.push_back(grainy(scene));
  frames.push_back(Copy(frames.back()));
  // The first pass paints rows 44 to 46, the second rows 0 and 1 on a copy of that result, so each
  // frame differs from the one before only in its own rows.
  for (const int rows : {44, 2}) {
    Image changed = Copy(frames.back());
    for (int y = rows == 2 ? 0 : rows; y < (rows == 2 ? 2 : 47); ++y)
      for (int x = 5; x < 60; ++x)
        Store(changed.Row(y) + x * bits / 8, Pack(200, 30 + x, 90));
    frames.push_back(std::move(changed));
  }
  // Another scene of the same size: PlainMapping keeps its state and tests the new colours against
  // the old choices.
  frames.push_back(grainy(testing::PhotographicFrame(83, 47, 9)));
  frames.push_back(grainy(testing::PhotographicFrame(40, 21, 2)));
  return frames;
}

struct ReferenceCase {
  DitherMode mode;
  double hold;
  int bits;
  MappingLoops loops;
};

TEST(PaletteMapping, EqualsTheMappingDoneBrickByBrick) {
  static const NearestColourTable table(BuiltInPalette("solid").palette);
  std::vector<ReferenceCase> cases;
  for (const DitherMode mode : {DitherMode::None, DitherMode::Ordered, DitherMode::Diffuse})
    for (const double hold : {0.0, DefaultHoldTolerance, 6.0})
      for (const int bits : {24, 32})
        for (const MappingLoops loops : {MappingLoops::Widest, MappingLoops::Plain})
          cases.push_back({mode, hold, bits, loops});
  // Each case starts with two fresh mappings, which then see all the frames in turn, since a
  // result depends on the frames before it.
  for (const auto& c : cases) {
    PaletteMapping mapping(table, {c.mode, c.hold}, c.loops);
    PlainMapping plain(table, {c.mode, c.hold});
    int frame = 0;
    for (const Image& source : Sequence(c.bits)) {
      Image mapped = Copy(source), expected = Copy(source);
      mapping.Map(mapped);
      plain.Map(expected);
      // Stops at the first difference, because later frames build on these indices and would only
      // repeat the failure.
      ASSERT_EQ(mapping.Indices(), plain.Indices())
          << int(c.mode) << " hold " << c.hold << " bits " << c.bits << " loops " << int(c.loops)
          << " frame " << frame;
      ASSERT_TRUE(
          std::equal(mapped.Pixels(), mapped.Pixels() + mapped.ByteSize(), expected.Pixels()))
          << int(c.mode) << " hold " << c.hold << " bits " << c.bits << " loops " << int(c.loops)
          << " frame " << frame;
      ++frame;
    }
  }
}

} // namespace
} // namespace vodu::mosaic
