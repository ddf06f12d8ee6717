// Mapping brick pictures onto a palette: palette colours pass unchanged, others take their
// nearest colour; dithering keeps a flat area's average near its colour; the ordered mask stays
// put from frame to frame; and holding keeps a grainy still scene from flickering.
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

const NearestColourTable& Solid() {
  static const NearestColourTable table(BuiltInPalette("solid").palette);
  return table;
}

void Put(Image& image, int x, int y, ColourValue c) {
  std::uint8_t* p = image.Row(y) + std::ptrdiff_t(x) * (image.BitsPerPixel() / 8);
  p[0] = std::uint8_t(platform::Blue(c));
  p[1] = std::uint8_t(platform::Green(c));
  p[2] = std::uint8_t(platform::Red(c));
}

Image Flat(int width, int height, ColourValue c) {
  Image image;
  image.Create(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      Put(image, x, y, c);
  return image;
}

Image Copy(const Image& source) {
  Image image;
  image.Create(source.Width(), source.Height(), source.BitsPerPixel());
  std::copy(source.Pixels(), source.Pixels() + source.ByteSize(), image.Pixels());
  return image;
}

// Fresh sensor grain: normal noise of spread sigma levels on every channel.
void AddGrain(Image& image, std::mt19937& random, double sigma) {
  std::normal_distribution<double> noise(0, sigma);
  for (std::size_t k = 0; k < image.ByteSize(); ++k)
    image.Pixels()[k] =
        std::uint8_t(std::clamp(std::lround(image.Pixels()[k] + noise(random)), 0L, 255L));
}

ColourValue Mix(ColourValue a, ColourValue b, double w) {
  auto mix = [w](int x, int y) { return ColourValue(std::lround(x * w + y * (1 - w))); };
  return mix(platform::Red(a), platform::Red(b)) |
         mix(platform::Green(a), platform::Green(b)) << 8 |
         mix(platform::Blue(a), platform::Blue(b)) << 16;
}

// The hold and change tests' Oklab is OklabFromSrgb's within 1e-4, over a lattice of the cube.
TEST(PaletteMapping, FastOklabIsCloseToOklab) {
  double worst = 0;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 7) {
        const ColourValue c = ColourValue(r) | ColourValue(g) << 8 | ColourValue(b) << 16;
        const OklabColour exact = OklabFromSrgb(c);
        const auto fast = PaletteMapping::FastOklab(c);
        worst = std::max({worst, std::abs(fast.l - exact.l), std::abs(fast.a - exact.a),
                          std::abs(fast.b - exact.b)});
      }
  EXPECT_LT(worst, 1e-4);
}

TEST(PaletteMapping, PaletteColoursPassUnchangedAndOthersTakeTheNearest) {
  const auto& table = Solid();
  std::mt19937 random(5);
  Image painted, offPalette;
  painted.Create(37, 23, 32);
  offPalette.Create(37, 23, 24);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      Put(painted, x, y, table.Colour(int(random() % unsigned(table.Size()))));
      Put(offPalette, x, y, random() & 0xFFFFFF);
    }
  for (const DitherMode mode : {DitherMode::None, DitherMode::Diffuse}) {
    Image image = Copy(painted);
    PaletteMapping mapping(table, {mode, DefaultHoldTolerance});
    mapping.Map(image);
    EXPECT_TRUE(std::equal(image.Pixels(), image.Pixels() + image.ByteSize(), painted.Pixels()))
        << int(mode);
  }
  Image image = Copy(offPalette);
  PaletteMapping mapping(table, {DitherMode::None, DefaultHoldTolerance});
  mapping.Map(image);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const int nearest = NearestByBruteForce(table.Oklab(), offPalette.ReadPixel(x, y));
      EXPECT_EQ(mapping.Indices()[std::size_t(y * 37 + x)], nearest);
      EXPECT_EQ(image.ReadPixel(x, y), table.Colour(nearest));
    }
}

struct FlatCase {
  DitherMode mode;
  double meanBound; // levels, the mean over the areas of the largest channel's difference
  double worstBound;
};

// Flat 64 x 64 areas mixed 1:1 and 1:3 from each solid colour and its nearest neighbour (86
// areas): the average colour of the mapped area against the area's own colour. Measured: plain
// nearest 16.8 mean, 86 worst; ordered 5.8 and 29; diffusion 0.37 and 5.6.
TEST(PaletteMapping, DitheringKeepsAFlatAreasAverageNearItsColour) {
  const auto& table = Solid();
  const std::vector<FlatCase> cases = {{DitherMode::Ordered, 6.5, 31},
                                       {DitherMode::Diffuse, 0.6, 6}};
  double plainMean = 0;
  for (const auto& c : cases) {
    double sum = 0, worst = 0, plainSum = 0;
    int areas = 0;
    for (int i = 0; i < table.Size(); ++i) {
      int j = i == 0 ? 1 : 0;
      for (int k = 0; k < table.Size(); ++k)
        if (k != i && RgbDistance(table.Colour(i), table.Colour(k)) <
                          RgbDistance(table.Colour(i), table.Colour(j)))
          j = k;
      for (const double w : {0.5, 0.25}) {
        const ColourValue colour = Mix(table.Colour(i), table.Colour(j), w);
        double off[2] = {};
        for (const DitherMode mode : {c.mode, DitherMode::None}) {
          Image area = Flat(64, 64, colour);
          PaletteMapping(table, {mode, 0}).Map(area);
          double total[3] = {};
          for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
              const ColourValue got = area.ReadPixel(x, y);
              total[0] += platform::Red(got), total[1] += platform::Green(got);
              total[2] += platform::Blue(got);
            }
          off[mode == DitherMode::None] =
              std::max({std::abs(total[0] / 4096 - platform::Red(colour)),
                        std::abs(total[1] / 4096 - platform::Green(colour)),
                        std::abs(total[2] / 4096 - platform::Blue(colour))});
        }
        sum += off[0], plainSum += off[1], worst = std::max(worst, off[0]);
        ++areas;
      }
    }
    EXPECT_LE(sum / areas, c.meanBound) << int(c.mode);
    EXPECT_LE(worst, c.worstBound) << int(c.mode);
    plainMean = plainSum / areas;
  }
  EXPECT_GT(plainMean, 15); // without dithering these areas are far off: the test can tell
}

TEST(PaletteMapping, OrderedMaskIsTheSameInEveryFrameOfAStillScene) {
  const Image scene = testing::PhotographicFrame(96, 54, 2);
  for (const double hold : {0.0, DefaultHoldTolerance}) {
    PaletteMapping sequence(Solid(), {DitherMode::Ordered, hold});
    Image first = Copy(scene);
    sequence.Map(first);
    for (int frame = 1; frame < 6; ++frame) {
      Image next = Copy(scene);
      sequence.Map(next);
      EXPECT_TRUE(std::equal(next.Pixels(), next.Pixels() + next.ByteSize(), first.Pixels()))
          << hold << " " << frame;
    }
    Image alone = Copy(scene);
    PaletteMapping(Solid(), {DitherMode::Ordered, hold}).Map(alone);
    EXPECT_TRUE(std::equal(alone.Pixels(), alone.Pixels() + alone.ByteSize(), first.Pixels()));
  }
}

struct HoldCase {
  DitherMode mode;
  double hold;
  double lowestFlips; // per cent of the bricks from one frame to the next, at least
  double mostFlips;   // and at most
};

// A still photographic scene of 160 x 90 bricks with fresh grain of 3 levels in each of 20
// frames. Measured flips: nearest 15.3 % without holding, 0.58 % with it; ordered 17.4 and
// 0.76 %; diffusion 59 and 0.84 %. Holding costs little accuracy: the mean Oklab difference to
// the grainy source grows by 1.3 % (nearest) to 2.7 % (diffusion).
TEST(PaletteMapping, HoldingKeepsAGrainyStillSceneStill) {
  const std::vector<HoldCase> cases = {
      {DitherMode::None, 0, 10, 100},    {DitherMode::None, DefaultHoldTolerance, 0, 1},
      {DitherMode::Ordered, 0, 10, 100}, {DitherMode::Ordered, DefaultHoldTolerance, 0, 1},
      {DitherMode::Diffuse, 0, 40, 100}, {DitherMode::Diffuse, DefaultHoldTolerance, 0, 1},
  };
  const Image scene = testing::PhotographicFrame(160, 90, 3);
  double error[2][3] = {}; // [held][mode]
  for (const auto& c : cases) {
    std::mt19937 random(11);
    PaletteMapping mapping(Solid(), {c.mode, c.hold});
    std::vector<std::uint8_t> previous;
    long flips = 0, compared = 0;
    double difference = 0;
    for (int frame = 0; frame < 20; ++frame) {
      Image image = Copy(scene);
      AddGrain(image, random, 3);
      const Image source = Copy(image);
      mapping.Map(image);
      for (std::size_t k = 0; k < previous.size(); ++k, ++compared)
        flips += previous[k] != mapping.Indices()[k];
      previous = mapping.Indices();
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
          difference += OklabDistance(OklabFromSrgb(source.ReadPixel(x, y)),
                                      OklabFromSrgb(image.ReadPixel(x, y)));
    }
    const double percent = 100.0 * double(flips) / double(compared);
    EXPECT_GE(percent, c.lowestFlips) << int(c.mode) << " hold " << c.hold;
    EXPECT_LE(percent, c.mostFlips) << int(c.mode) << " hold " << c.hold;
    error[c.hold > 0][int(c.mode)] = difference;
  }
  for (int mode = 0; mode < 3; ++mode)
    EXPECT_LE(error[1][mode], 1.04 * error[0][mode]) << mode;
}

// Diffusion in footage re-decides only where the picture changed: the rows above a block that
// changes keep every colour, and the block takes its new colour.
TEST(PaletteMapping, DiffusionInFootageRedoesOnlyWhatChanged) {
  const auto& table = Solid();
  const Image scene = testing::PhotographicFrame(64, 48, 1);
  PaletteMapping mapping(table, {DitherMode::Diffuse, DefaultHoldTolerance});
  Image first = Copy(scene);
  mapping.Map(first);
  const std::vector<std::uint8_t> before = mapping.Indices();
  Image changed = Copy(scene);
  for (int y = 20; y < 30; ++y)
    for (int x = 10; x < 30; ++x)
      Put(changed, x, y, table.Colour(3));
  mapping.Map(changed);
  for (std::size_t k = 0; k < std::size_t(20 * 64); ++k)
    ASSERT_EQ(mapping.Indices()[k], before[k]) << k;
  int taken = 0;
  for (int y = 20; y < 30; ++y)
    for (int x = 10; x < 30; ++x)
      taken += mapping.Indices()[std::size_t(y * 64 + x)] == 3;
  EXPECT_GE(taken, 180); // of 200: the diffused error from around it may move a few
  // A picture of another size starts afresh.
  Image small = Flat(5, 4, table.Colour(7));
  mapping.Map(small);
  EXPECT_EQ(mapping.Indices(), std::vector<std::uint8_t>(20, 7));
}

} // namespace
} // namespace vodu::mosaic
