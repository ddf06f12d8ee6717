// Area-averaging image scaling: copies, averages, crisp enlargement, edges, both loop sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::platform {
namespace {

using Loops = ImageScaler::Loops;

struct Size {
  int width;
  int height;
};

struct Case {
  Size source;
  Size target;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.source.width << "x" << c.source.height << " -> " << c.target.width << "x"
             << c.target.height;
}

// A pixel word as stored: blue in the low byte, then green, red, alpha.
constexpr std::uint32_t Word(int b, int g, int r, int a) {
  return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16 | std::uint32_t(a) << 24;
}
constexpr int Channel(std::uint32_t word, int c) { return int(word >> (8 * c) & 0xFF); }

Image MakeImage(Size size, const std::function<std::uint32_t(int x, int y)>& pixel) {
  Image image;
  EXPECT_TRUE(image.Create(size.width, size.height, 32));
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint32_t word = pixel(x, y);
      std::memcpy(image.Row(y) + 4 * x, &word, 4);
    }
  return image;
}

Image RandomImage(Size size, unsigned seed) {
  std::mt19937 random(seed);
  return MakeImage(size, [&](int, int) { return std::uint32_t(random()); });
}

std::uint32_t PixelAt(const Image& image, int x, int y) {
  std::uint32_t word;
  std::memcpy(&word, image.Row(y) + 4 * x, 4);
  return word;
}

// A destination with rows longer than the pixels and guard bytes around them, all set to Guard
// before the scale, so stray writes show.
class Target {
public:
  static constexpr std::uint8_t Guard = 0xA5;
  static constexpr int Pad = 12; // bytes after each row and before the first

  explicit Target(Size size)
      : size_(size), pitch_(4 * std::max(size.width, 1) + Pad),
        bytes_(std::size_t(pitch_) * std::max(size.height, 1) + 2 * Pad, Guard) {}

  std::uint8_t* Pixels() { return bytes_.data() + Pad; }
  std::ptrdiff_t Pitch() const { return pitch_; }
  std::uint32_t At(int x, int y) const {
    std::uint32_t word;
    std::memcpy(&word, bytes_.data() + Pad + y * pitch_ + 4 * x, 4);
    return word;
  }
  // Whether every byte outside the width x height pixels still holds Guard (all of them when
  // nothing was to be written).
  bool GuardsIntact(bool pixelsWritten = true) const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      const std::ptrdiff_t offset = std::ptrdiff_t(i) - Pad;
      const bool inPixels = pixelsWritten && offset >= 0 && offset / pitch_ < size_.height &&
                            offset % pitch_ < 4 * size_.width;
      if (!inPixels && bytes_[i] != Guard) return false;
    }
    return true;
  }
  bool operator==(const Target& other) const { return bytes_ == other.bytes_; }

private:
  Size size_;
  std::ptrdiff_t pitch_;
  std::vector<std::uint8_t> bytes_;
};

Target ScaleWith(ImageScaler& scaler, const Image& source, Size size) {
  Target target(size);
  scaler.Scale(source, target.Pixels(), target.Pitch(), size.width, size.height);
  EXPECT_TRUE(target.GuardsIntact()) << size.width << "x" << size.height;
  return target;
}

Target Scale(const Image& source, Size size, Loops loops) {
  ImageScaler scaler(loops);
  return ScaleWith(scaler, source, size);
}

// The source interval [low, high) that target pixel t covers, in source pixels.
struct Span {
  double low;
  double high;
};
Span Covered(int t, int sourceSize, int targetSize) {
  return {double(t) * sourceSize / targetSize, double(t + 1) * sourceSize / targetSize};
}
double Overlap(int s, Span span) {
  return std::max(0.0, std::min(s + 1.0, span.high) - std::max(double(s), span.low));
}

// The exact area average of one colour channel over what target pixel (x, y) covers.
double AreaAverage(const Image& source, Size target, int x, int y, int c) {
  const Span sx = Covered(x, source.Width(), target.width);
  const Span sy = Covered(y, source.Height(), target.height);
  double sum = 0;
  for (int j = int(sy.low); j < source.Height() && j < sy.high; ++j)
    for (int i = int(sx.low); i < source.Width() && i < sx.high; ++i)
      sum += Overlap(i, sx) * Overlap(j, sy) * Channel(PixelAt(source, i, j), c);
  return sum / ((sx.high - sx.low) * (sy.high - sy.low));
}

class ImageScaleTest : public ::testing::TestWithParam<Loops> {};

TEST_P(ImageScaleTest, EqualSizeCopiesWithOpaqueAlpha) {
  for (Size size : {Size{1, 1}, {3, 2}, {5, 7}, {17, 3}, {64, 48}}) {
    const Image source = RandomImage(size, 1);
    const Target target = Scale(source, size, GetParam());
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        ASSERT_EQ(target.At(x, y), PixelAt(source, x, y) | 0xFF000000u) << x << "," << y;
  }
}

TEST_P(ImageScaleTest, UniformColourStaysAtAnySize) {
  // Weights that added up to less or more than one would darken 255 or overflow it.
  const Case cases[] = {
      {{1, 1}, {9, 5}},           {{3, 7}, {800, 600}}, {{1024, 768}, {800, 600}},
      {{5, 5}, {3, 2}},           {{37, 1}, {1, 1}},    {{640, 13}, {7, 600}},
      {{100, 3}, {101, 2}},       {{16400, 1}, {1, 1}}, {{1, 16400}, {3, 1}},
      {{1000, 999}, {999, 1000}}, {{700, 300}, {1, 1}},
  };
  for (const Case& c : cases)
    for (std::uint32_t colour : {Word(255, 255, 255, 0), Word(0x7F, 0x80, 0x01, 0x33)}) {
      const Target target =
          Scale(MakeImage(c.source, [&](int, int) { return colour; }), c.target, GetParam());
      for (int y = 0; y < c.target.height; ++y)
        for (int x = 0; x < c.target.width; ++x)
          ASSERT_EQ(target.At(x, y), colour | 0xFF000000u) << c << " at " << x << "," << y;
    }
}

TEST_P(ImageScaleTest, PowerOfTwoShrinkGivesExactAverages) {
  const Case cases[] = {{{6, 4}, {3, 2}}, {{8, 2}, {4, 1}},  {{2, 6}, {1, 3}},
                        {{4, 4}, {2, 4}}, {{16, 8}, {4, 2}}, {{9, 8}, {9, 2}}};
  for (const Case& c : cases) {
    const Image source = RandomImage(c.source, 2);
    const Target target = Scale(source, c.target, GetParam());
    const int kx = c.source.width / c.target.width, ky = c.source.height / c.target.height;
    for (int y = 0; y < c.target.height; ++y)
      for (int x = 0; x < c.target.width; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int j = 0; j < ky; ++j)
            for (int i = 0; i < kx; ++i)
              sum += Channel(PixelAt(source, kx * x + i, ky * y + j), ch);
          const int n = kx * ky;
          ASSERT_EQ(Channel(target.At(x, y), ch), (sum + n / 2) / n)
              << c << " at " << x << "," << y;
        }
  }
}

TEST_P(ImageScaleTest, EnlargingKeepsPixelsCrispAndBlendsOnlyAcrossSourceEdges) {
  const Case cases[] = {{{2, 2}, {8, 8}},       {{3, 1}, {7, 1}},   {{1, 3}, {1, 7}},
                        {{3, 3}, {7, 7}},       {{5, 4}, {12, 9}},  {{4, 4}, {4, 9}},
                        {{64, 48}, {800, 600}}, {{2, 1}, {1600, 3}}};
  for (const Case& c : cases) {
    // A black and white checkerboard: across every source edge the colour changes fully.
    const Image source = MakeImage(c.source, [](int x, int y) {
      return (x + y) % 2 ? Word(255, 255, 255, 0) : Word(0, 0, 0, 255);
    });
    const Target target = Scale(source, c.target, GetParam());
    for (int y = 0; y < c.target.height; ++y)
      for (int x = 0; x < c.target.width; ++x) {
        const Span sx = Covered(x, c.source.width, c.target.width);
        const Span sy = Covered(y, c.source.height, c.target.height);
        const int i = int(sx.low), j = int(sy.low);
        const std::uint32_t out = target.At(x, y);
        if (sx.high <= i + 1 && sy.high <= j + 1) {
          ASSERT_EQ(out, PixelAt(source, i, j) | 0xFF000000u) << c << " at " << x << "," << y;
        } else {
          ASSERT_GT(Channel(out, 0), 0) << c << " at " << x << "," << y;
          ASSERT_LT(Channel(out, 0), 255) << c << " at " << x << "," << y;
        }
      }
  }
}

TEST_P(ImageScaleTest, StaysNearTheExactAreaAverage) {
  const Case cases[] = {{{13, 11}, {29, 31}}, {{40, 30}, {17, 13}}, {{64, 48}, {23, 50}},
                        {{7, 5}, {3, 2}},     {{30, 3}, {800, 2}},  {{101, 99}, {100, 100}}};
  for (const Case& c : cases) {
    const Image source = RandomImage(c.source, 3);
    const Target target = Scale(source, c.target, GetParam());
    // Each source edge inside a target pixel sits within half a 1/256 step of its place, moving
    // at most 255 / 512 of a level; the final rounding adds half a level.
    const auto edges = [](int s, int t) { return std::ceil(double(s) / t); };
    const double bound =
        0.5 + (edges(c.source.width, c.target.width) + edges(c.source.height, c.target.height)) *
                  255.0 / 512.0;
    for (int y = 0; y < c.target.height; ++y)
      for (int x = 0; x < c.target.width; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(Channel(target.At(x, y), ch), AreaAverage(source, c.target, x, y, ch), bound)
              << c << " at " << x << "," << y;
  }
}

TEST_P(ImageScaleTest, AnEdgeLandsWithinHalfAStepOfItsPlace) {
  // Black up to an edge, white after it, along one axis: every target pixel stays within half a
  // 1/256 step (255 / 512 of a level) plus the final rounding of the exact covered fraction, at
  // every edge position and however far the image shrinks.
  struct AxisCase {
    int source;
    int target;
    int stride; // between the edge positions tried
  };
  const AxisCase cases[] = {{3, 7, 1},     {37, 5, 1},        {5, 37, 1},     {100, 64, 1},
                            {64, 100, 1},  {1024, 800, 7},    {16400, 1, 97}, {16400, 3, 211},
                            {9000, 2, 89}, {16400, 600, 1009}};
  const double bound = 0.5 + 255.0 / 512.0;
  for (const AxisCase& a : cases)
    for (bool across : {true, false})
      for (int edge = 1; edge < a.source; edge += a.stride) {
        const Case c =
            across ? Case{{a.source, 1}, {a.target, 2}} : Case{{1, a.source}, {2, a.target}};
        const Image source = MakeImage(c.source, [&](int x, int y) {
          return (across ? x : y) < edge ? Word(0, 0, 0, 0) : Word(255, 255, 255, 0);
        });
        const Target target = Scale(source, c.target, GetParam());
        for (int y = 0; y < c.target.height; ++y)
          for (int x = 0; x < c.target.width; ++x)
            ASSERT_NEAR(Channel(target.At(x, y), 1), AreaAverage(source, c.target, x, y, 1), bound)
                << c << " edge " << edge << " at " << x << "," << y;
      }
}

TEST_P(ImageScaleTest, WritesNothingWithoutPixelsOrTarget) {
  const Image source = RandomImage({4, 3}, 4);
  Image empty, bgr;
  ASSERT_TRUE(bgr.Create(4, 3, 24));
  struct Refused {
    const Image* source;
    Size target;
  };
  const Refused cases[] = {{&empty, {4, 3}},   {&empty, {8, 8}},  {&bgr, {8, 8}},
                           {&source, {0, 3}},  {&source, {4, 0}}, {&source, {-1, 5}},
                           {&source, {5, -7}}, {&source, {0, 0}}, {&source, {MaxImageSide + 1, 1}}};
  for (const Refused& r : cases) {
    ImageScaler scaler(GetParam());
    Target target(r.target);
    scaler.Scale(*r.source, target.Pixels(), target.Pitch(), r.target.width, r.target.height);
    EXPECT_TRUE(target.GuardsIntact(false)) << r.target.width << "x" << r.target.height;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ImageScaleTest,
                         ::testing::Values(Loops::Fastest, Loops::Reference), [](const auto& info) {
                           return info.param == Loops::Fastest ? "Fastest" : "Reference";
                         });

TEST(ImageScale, FastestLoopsMatchReferenceLoops) {
  // Widths that are no multiple of 4 reach the vector loops' scalar tails; target rows of 1 to
  // over 8 source rows take one, two and more row groups; target pixels take 1, 2, 3 and more
  // source pixel pairs.
  const Case cases[] = {
      {{37, 23}, {800, 600}}, {{1021, 767}, {800, 600}}, {{801, 601}, {800, 600}},
      {{333, 3}, {1000, 7}},  {{5, 1003}, {17, 64}},     {{1, 1}, {3, 5}},
      {{3, 1}, {1, 1}},       {{16400, 1}, {7, 1}},      {{2047, 5}, {3, 700}},
      {{5, 3}, {5, 3}},       {{7, 9}, {7, 4}},          {{999, 13}, {331, 13}},
      {{7, 800}, {3, 100}},   {{6, 64}, {5, 8}},         {{2563, 1921}, {800, 600}},
  };
  unsigned seed = 10;
  for (const Case& c : cases) {
    const Image source = RandomImage(c.source, ++seed);
    EXPECT_TRUE(Scale(source, c.target, Loops::Fastest) ==
                Scale(source, c.target, Loops::Reference))
        << c;
  }
}

TEST(ImageScale, ReusedScalerMatchesFreshOne) {
  // The weight tables follow every change of source or target size.
  const Case sequence[] = {
      {{64, 48}, {800, 600}}, {{64, 48}, {800, 600}},   {{64, 48}, {801, 600}},
      {{64, 48}, {801, 599}}, {{65, 48}, {801, 599}},   {{65, 47}, {801, 599}},
      {{64, 47}, {3, 3}},     {{800, 600}, {800, 600}}, {{64, 48}, {800, 600}}};
  ImageScaler kept;
  unsigned seed = 30;
  for (const Case& c : sequence) {
    const Image source = RandomImage(c.source, ++seed);
    EXPECT_TRUE(ScaleWith(kept, source, c.target) == Scale(source, c.target, Loops::Fastest)) << c;
  }
}

} // namespace
} // namespace vodu::platform
