// The mosaic renderer: levels, the level table, placement, image reuse and the refused frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "mosaic/brick_painter.h"
#include "mosaic/capture_grid.h"
#include "mosaic/level_table.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/page_store.h"
#include "tests/support/shade_fixture.h"
#include "tests/support/template_greens.h"

namespace vodu::mosaic {
namespace {

using platform::ColourValue;
using platform::Image;
using testing::TemplateGreen;

// Packs red into the lowest byte, green into the next and blue into the third, without masking, so
// each channel must be 0 to 255. Rgb(80, 200, 255) gives 0x00FFC850.
constexpr ColourValue Rgb(int red, int green, int blue) {
  return ColourValue(red) | ColourValue(green) << 8 | ColourValue(blue) << 16;
}

// The channels are ints, not bytes, so a failed comparison prints them as numbers and not as
// characters.
struct Bgra {
  int blue, green, red, alpha;
  bool operator==(const Bgra&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  return out << "(b " << p.blue << ", g " << p.green << ", r " << p.red << ", a " << p.alpha << ")";
}

// Steps 4 bytes per pixel, so the image must be 32-bit; on a 24-bit row the offset would point
// into another pixel.
Bgra PixelAt(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// A source frame of the given depth whose pixel (x, y) has colour(x, y); 32-bit frames carry
// alpha in every pixel.
template <typename ColourFn>
Image MakeFrame(int width, int height, int bitsPerPixel, ColourFn colour, int alpha = 255) {
  // Calls colour row by row, left to right, so a callable that draws from a generator gives the
  // same picture on every run.
  Image frame;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns an Image.
  EXPECT_TRUE(frame.Create(width, height, bitsPerPixel));
  const int bytes = bitsPerPixel / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const ColourValue c = colour(x, y);
      std::uint8_t* p = frame.Row(y) + x * bytes;
      p[0] = std::uint8_t(platform::Blue(c));
      p[1] = std::uint8_t(platform::Green(c));
      p[2] = std::uint8_t(platform::Red(c));
      // In a 24-bit frame p[3] is already the next pixel's blue, or lies beyond the last pixel of
      // the row, so alpha is written for 32-bit frames only.
      if (bytes == 4) p[3] = std::uint8_t(alpha);
    }
  return frame;
}

// The same seed gives the same frame. The mask keeps the random value within the three colour
// bytes.
Image RandomFrame(int width, int height, int bitsPerPixel, unsigned seed) {
  std::mt19937 random(seed);
  return MakeFrame(width, height, bitsPerPixel,
                   [&](int, int) { return ColourValue(random() & 0xFFFFFF); });
}

// Brick pixel (i, j) of the block of a source pixel of colour c, straight from the formula.
Bgra Expected(const ShadeTable& shades, ColourValue c, int i, int j) {
  // The shade table is indexed column first, [i][j], while TemplateGreen is indexed row first,
  // [j][i]; swapping the two transposes the brick.
  const float s = shades.at[i][j];
  return {ShadeLevel(s, ChannelFactor(platform::Blue(c))),
          ShadeLevel(s, ChannelFactor(platform::Green(c))),
          ShadeLevel(s, ChannelFactor(platform::Red(c))), 255};
}

// Checks every pixel of brick against the formula applied to the source pixel whose block it
// lies in: position, orientation, levels and alpha at once.
void ExpectMosaicOf(const Image& source, const Image& brick, const ShadeTable& shades) {
  // The size and layout checks come first because the loop below reads 4-byte pixels over the
  // whole brick image. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(brick.Width(), source.Width() * BrickSize);
  ASSERT_EQ(brick.Height(), source.Height() * BrickSize);
  ASSERT_EQ(brick.Layout(), platform::PixelLayout::Bgra32);
  int wrong = 0;
  for (int y = 0; y < brick.Height(); ++y)
    for (int x = 0; x < brick.Width(); ++x) {
      // The quotient picks the source pixel and the remainder the place inside its brick. With
      // bricks of 16, mosaic pixel (50, 17) belongs to source pixel (3, 1), brick pixel (2, 1).
      const ColourValue c = source.ReadPixel(x / BrickSize, y / BrickSize);
      const Bgra expected = Expected(shades, c, x % BrickSize, y % BrickSize);
      // The counter goes up only for a pixel that differs, and the first five are printed. The
      // rest still count, so the check after the loop sees them all.
      if (PixelAt(brick, x, y) != expected && ++wrong <= 5)
        ADD_FAILURE() << "brick pixel (" << x << ", " << y << "): " << PixelAt(brick, x, y)
                      << ", expected " << expected;
    }
  EXPECT_EQ(wrong, 0);
}

// Takes a copy, so the bytes can be compared after the image has been painted again or destroyed.
std::vector<std::uint8_t> Bytes(const Image& image) {
  return {image.Pixels(), image.Pixels() + image.ByteSize()};
}

class RendererTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(brick_.Create(1024, 1024, 32)); }

  // Must stay declared before renderer_, which is constructed from it: members are initialised in
  // the order of their declaration.
  ShadeTable shades_ = testing::TemplateShades();
  Renderer renderer_{shades_};
  Image brick_;
};

// --- Levels -------------------------------------------------------------------------------

TEST(ChannelFactor, EndsAndScale) {
  EXPECT_EQ(ChannelFactor(0), 0.0f);
  // Compared as a bit pattern, so that even a difference in the last bit of the scale fails.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ChannelFactor(1)), ChannelScaleBits);
  EXPECT_EQ(ChannelFactor(255), 1.0f);
}

// Nominally the level is 41 + 151 - 127.5 = 64.5, a tie, so the tiny rounding errors already
// inside s and f decide between 64 and 65. Double precision keeps them through the sum and the
// product.
TEST(ShadeLevel, Green41Channel151NeedsDoublePrecision) {
  const float s = ShadeFromGreen(41);
  const float f = ChannelFactor(151);
  EXPECT_EQ(ShadeLevel(s, f), 65);
  // The same steps in single precision land on the other side of the half.
  const float singleSum = s + f;
  // In the default rounding mode nearbyint takes anything just below 64.5 to 64, and an exact 64.5
  // as well, since ties go to the even number.
  const float singleProduct = singleSum * 255.0f;
  EXPECT_EQ(std::nearbyint(singleProduct), 64.0f);
}

// The level with exact arithmetic on the two single-precision values: both are whole multiples
// of 2^-40 below 2 in magnitude, so scaled by 2^40 their sum times 255 is an exact int64.
int ExactLevel(float s, float f, bool* halfway) {
  constexpr int Scale = 40;
  const auto fixedS = std::int64_t(std::ldexp(double(s), Scale));
  const auto fixedF = std::int64_t(std::ldexp(double(f), Scale));
  // Converting back proves that the cast to int64 cut off no fraction bits; otherwise the
  // arithmetic below would not be exact.
  EXPECT_EQ(std::ldexp(double(fixedS), -Scale), double(s));
  EXPECT_EQ(std::ldexp(double(fixedF), -Scale), double(f));
  // Each value is below 2^41 in magnitude, so the sum is below 2^42 and the product below 2^50,
  // well inside an int64.
  const std::int64_t product = (fixedS + fixedF) * 255;
  const std::int64_t one = std::int64_t(1) << Scale;
  // Integer division truncates towards zero, so a negative product needs its own branch to get the
  // floor. A product of -1 gives whole = -1 and rest = one - 1, which keeps rest non-negative.
  std::int64_t whole = product >= 0 ? product / one : -((-product + one - 1) / one); // floor
  const std::int64_t rest = product - whole * one;                                   // 0..one-1
  *halfway = rest * 2 == one;
  // Rounds to nearest with ties to even: 64.5 would stay 64 and 65.5 would become 66. Comparing
  // the remainder with 0 and not 1 also recognises odd negative numbers.
  if (rest * 2 > one || (*halfway && whole % 2 != 0)) ++whole;
  return int(std::clamp<std::int64_t>(whole, 0, 255));
}

TEST(ShadeLevel, MatchesExactArithmeticForEveryTemplateGreen) {
  // A set, because many template positions share a green and the counts below are per distinct
  // green.
  std::set<int> greens;
  for (const auto& row : TemplateGreen)
    greens.insert(std::begin(row), std::end(row));
  ASSERT_EQ(greens.size(), 86u);
  int upper = 0, lower = 0, halfways = 0;
  for (int green : greens)
    for (int c = 0; c < ChannelValues; ++c) {
      bool halfway = false;
      const float s = ShadeFromGreen(green);
      const int level = ShadeLevel(s, ChannelFactor(c));
      ASSERT_EQ(level, ExactLevel(s, ChannelFactor(c), &halfway)) << "G " << green << " c " << c;
      halfways += halfway;
      // G + c - 127.5 always ends in .5, so the level may be either neighbour. Green 147 with
      // channel 0 gives 19.5, with 20 as the upper neighbour and 19 as the lower.
      const int ideal = green + c - 127; // the upper neighbour of G + c - 127.5
      // Where a neighbour falls outside 0 to 255, clamping hides which way the value was rounded,
      // so the pair is left out of the two counts. It has already been compared with the exact
      // level above.
      if (ideal - 1 < 0 || ideal > 255) continue;
      if (level == ideal)
        ++upper;
      else if (level == ideal - 1)
        ++lower;
      else
        ADD_FAILURE() << "G " << green << " c " << c << ": " << level;
    }
  // The two counts are pinned separately, so a change in precision that moves even one pair from
  // one neighbour to the other fails here.
  EXPECT_EQ(upper, 19235);
  EXPECT_EQ(lower, 250);
  // The exact value is never a tie for these greens, although the nominal one is, so the rule for
  // ties does not affect any template level.
  EXPECT_EQ(halfways, 0);
}

TEST(LevelTables, EveryPositionAndValueIsTheFormula) {
  const ShadeTable shades = testing::TemplateShades();
  Renderer renderer(shades);
  const PaintTables& tables = renderer.Tables();
  int wrong = 0;
  for (int c = 0; c < ChannelValues; ++c)
    for (int j = 0; j < BrickSize; ++j)
      for (int i = 0; i < BrickSize; ++i) {
        const int level = ShadeLevel(shades.at[i][j], ChannelFactor(c));
        // Both tables are tested in one condition, so a position that is wrong in both counts
        // once.
        if ((tables.levels.Level(c, i, j) != level || tables.paired.Level(c, i, j) != level) &&
            ++wrong <= 5)
          ADD_FAILURE() << "i " << i << " j " << j << " c " << c;
      }
  EXPECT_EQ(wrong, 0);
}

// The paired table holds every level exactly once.
TEST(LevelTables, PairedLayoutIsAPermutation) {
  // The contents do not matter: the test collects the addresses that Level refers to. Two
  // positions sharing a byte would make the set smaller than the array, and so would a byte that
  // no position reaches.
  PairedLevelTable paired{};
  std::set<const std::uint8_t*> seen;
  for (int c = 0; c < ChannelValues; ++c)
    for (int j = 0; j < BrickSize; ++j)
      for (int i = 0; i < BrickSize; ++i)
        seen.insert(&paired.Level(c, i, j));
  EXPECT_EQ(seen.size(), sizeof paired.at);
}

// --- Pictures -----------------------------------------------------------------------------

struct WorkedPixel {
  // i is the column and j the row in the brick; green and shadeBits are the template green and the
  // bits of the shade expected there.
  int i, j, green;
  std::uint32_t shadeBits;
  int rgb[5][3]; // red, green, blue for each of WorkedSources
};

constexpr ColourValue WorkedSources[5] = {Rgb(255, 0, 0), Rgb(128, 128, 128), Rgb(80, 200, 255),
                                          Rgb(0, 0, 0), Rgb(255, 255, 255)};
// The first entry has green 147, a shift of 147 - 127 = 20: source (80, 200, 255) becomes (100,
// 220, 275), and the last value is clamped to 255.
constexpr WorkedPixel WorkedPixels[] = {
    {0,
     0,
     147,
     0x3D9C9C9D,
     {{255, 20, 20}, {148, 148, 148}, {100, 220, 255}, {20, 20, 20}, {255, 255, 255}}},
    {12, 9, 41, 0xBEADADAE, {{168, 0, 0}, {42, 42, 42}, {0, 114, 168}, {0, 0, 0}, {168, 168, 168}}},
    {3,
     9,
     181,
     0x3E56D6D7,
     {{255, 54, 54}, {182, 182, 182}, {134, 254, 255}, {54, 54, 54}, {255, 255, 255}}},
    {12,
     7,
     62,
     0xBE838384,
     {{189, 0, 0}, {63, 63, 63}, {14, 135, 189}, {0, 0, 0}, {189, 189, 189}}},
};

TEST_F(RendererTest, WorkedExamples) {
  const Image frame = MakeFrame(5, 1, 24, [](int x, int) { return WorkedSources[x]; });
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  for (const WorkedPixel& w : WorkedPixels) {
    // The template and its shade are checked before any colour, so a changed fixture is not
    // mistaken for a painting error.
    ASSERT_EQ(TemplateGreen[w.j][w.i], w.green);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(shades_.at[w.i][w.j]), w.shadeBits);
    for (int k = 0; k < 5; ++k) {
      // The table lists red, green, blue while Bgra starts with blue, hence the reversed indices.
      const Bgra expected{w.rgb[k][2], w.rgb[k][1], w.rgb[k][0], 255};
      EXPECT_EQ(PixelAt(brick_, BrickSize * k + w.i, w.j), expected)
          << "brick pixel (" << w.i << ", " << w.j << "), source " << k;
    }
  }
}

TEST_F(RendererTest, BytesInMemoryAreBlueGreenRedAlpha) {
  const Image frame = MakeFrame(1, 1, 24, [](int, int) { return Rgb(80, 200, 255); });
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  // Reads the raw memory and not through PixelAt. The three colour levels differ from each other,
  // so swapped channels show.
  const std::uint8_t* p = brick_.Pixels();
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 220, 100, 255}));
}

struct ExtremeCase {
  const char* what;
  int block; // 0: the white source pixel, 1: the black one
  // A plain function pointer: the lambdas in the table capture nothing and convert to it, which
  // lets the table be constexpr.
  bool (*applies)(int green);
  int level;
};

// White at green 127 is nominally 254.5 and lands on 254, while black at green 128 is nominally
// 0.5 and lands on 1. Beyond these, clamping gives 255 and 0.
constexpr ExtremeCase ExtremeCases[] = {
    {"white at green 128 and up", 0, [](int g) { return g >= 128; }, 255},
    {"white at green 127", 0, [](int g) { return g == 127; }, 254},
    {"white at green 41", 0, [](int g) { return g == 41; }, 168},
    {"black at green 127 and below", 1, [](int g) { return g <= 127; }, 0},
    {"black at green 128", 1, [](int g) { return g == 128; }, 1},
    {"black at green 147", 1, [](int g) { return g == 147; }, 20},
};

TEST_F(RendererTest, PureWhiteAndPureBlack) {
  const Image frame =
      MakeFrame(2, 1, 24, [](int x, int) { return x == 0 ? Rgb(255, 255, 255) : Rgb(0, 0, 0); });
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  for (const ExtremeCase& e : ExtremeCases) {
    int pixels = 0;
    for (int j = 0; j < BrickSize; ++j)
      for (int i = 0; i < BrickSize; ++i) {
        if (!e.applies(TemplateGreen[j][i])) continue;
        ++pixels;
        EXPECT_EQ(PixelAt(brick_, BrickSize * e.block + i, j),
                  (Bgra{e.level, e.level, e.level, 255}))
            << e.what << ", brick pixel (" << i << ", " << j << ")";
      }
    // Without this a green that is missing from the template would let its case pass with nothing
    // compared.
    EXPECT_GT(pixels, 0) << e.what;
  }
}

// A 1 x 1 frame is one brick; the stored colour counts whatever the alpha.
TEST_F(RendererTest, OneByOneFrameOfAnyDepthAndAlpha) {
  struct Case {
    int bitsPerPixel, alpha;
  };
  // The last case stores alpha 0, yet ExpectMosaicOf still demands alpha 255 in the mosaic, so
  // source alpha must not leak through.
  for (const Case c : {Case{24, 255}, Case{32, 255}, Case{32, 0}}) {
    const Image frame = MakeFrame(
        1, 1, c.bitsPerPixel, [](int, int) { return Rgb(10, 130, 250); }, c.alpha);
    ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
    ASSERT_EQ(brick_.Width(), 16);
    ASSERT_EQ(brick_.Height(), 16);
    SCOPED_TRACE(::testing::Message() << c.bitsPerPixel << " bits, alpha " << c.alpha);
    ExpectMosaicOf(frame, brick_, shades_);
  }
}

TEST_F(RendererTest, EveryBlockAtItsSourcePixel) {
  // The sides differ, so a mosaic with its axes swapped cannot pass.
  const Image frame = RandomFrame(7, 5, 32, 7);
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  ExpectMosaicOf(frame, brick_, shades_);
  // The first block at the top left, the last at the bottom right.
  EXPECT_EQ(PixelAt(brick_, 0, 0), Expected(shades_, frame.ReadPixel(0, 0), 0, 0));
  EXPECT_EQ(PixelAt(brick_, 7 * 16 - 1, 5 * 16 - 1),
            Expected(shades_, frame.ReadPixel(6, 4), 15, 15));
}

TEST_F(RendererTest, AddressOfABrickPixel) {
  // 50 x 40 frame, 800 x 640 mosaic, pitch 3200: source pixel (2, 1), brick pixel (3, 4) is
  // image column 35, row 20 from the top, 20 * 3200 + 4 * 35 bytes into the pixel memory.
  const Image frame = MakeFrame(50, 40, 24, [](int x, int y) { return Rgb(x * 5, y * 6, 77); });
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  // The fixed offset below, 64000 + 140, holds only for this pitch.
  ASSERT_EQ(brick_.Pitch(), 3200);
  const std::uint8_t* p = brick_.Pixels() + 64140;
  // Source pixel (2, 1) has red 2 * 5 = 10 and green 1 * 6 = 6, so a block taken from a neighbour
  // would show another colour.
  EXPECT_EQ((Bgra{p[0], p[1], p[2], p[3]}), Expected(shades_, Rgb(10, 6, 77), 3, 4));
}

// --- The brick image's life ---------------------------------------------------------------

TEST_F(RendererTest, RecreatedOnlyWhenTheSizeChanges) {
  int creations = 0;
  // Stands in for the renderer's own way of making the image, to count how often it is asked for
  // one.
  Renderer renderer(shades_, [&](Image& image, int width, int height) {
    ++creations;
    return image.Create(width, height, 32);
  });
  struct Step {
    // creations is the running total after the step, not the number made in it. Going back to 64 x
    // 64 costs another creation, since no earlier image is kept.
    int width, height, creations;
  };
  // Starts with the 1024 x 1024 image, which a 64 x 64 frame keeps.
  const Step steps[] = {{64, 64, 0}, {64, 64, 0}, {65, 64, 1}, {65, 64, 1},
                        {64, 64, 2}, {64, 65, 3}, {1, 1, 4},   {1, 1, 4}};
  unsigned seed = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.width << " x " << step.height);
    const std::uint8_t* before = brick_.Pixels();
    const int creationsBefore = creations;
    // A new seed per step gives equal-sized frames different pixels, so a mosaic left over from
    // the step before fails the comparison.
    const Image frame = RandomFrame(step.width, step.height, 24, seed++);
    ASSERT_EQ(renderer.RenderFrame(frame, brick_), RenderResult::Rendered);
    EXPECT_EQ(creations, step.creations);
    if (creations == creationsBefore) {
      EXPECT_EQ(brick_.Pixels(), before);
    }
    ExpectMosaicOf(frame, brick_, shades_);
  }
}

TEST_F(RendererTest, BrickImageOfAnotherDepthIsRecreated) {
  // The size is already right for a 1 x 1 frame and only the depth is wrong, so a renderer that
  // compares sizes alone would fail.
  ASSERT_TRUE(brick_.Create(16, 16, 24));
  const Image frame = RandomFrame(1, 1, 24, 3);
  ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
  ExpectMosaicOf(frame, brick_, shades_);
}

// Frames that are not rendered leave the previous mosaic exactly as it was.
TEST_F(RendererTest, EmptyAndOversizedFramesKeepThePreviousMosaic) {
  const Image previous = RandomFrame(3, 2, 24, 11);
  ASSERT_EQ(renderer_.RenderFrame(previous, brick_), RenderResult::Rendered);
  // Both the bytes and the address are kept: the bytes show that nothing was painted, the address
  // that the image was not remade.
  const std::vector<std::uint8_t> before = Bytes(brick_);
  const std::uint8_t* memory = brick_.Pixels();
  const int columns = renderer_.Grid().Columns();
  const int stride = renderer_.Grid().Stride();

  struct Case {
    int width, height; // 0 x 0: a frame that did not decode
    RenderResult result;
  };
  for (const Case c :
       {Case{0, 0, RenderResult::NoFrame}, Case{2048, 1, RenderResult::TooLarge},
        Case{1, 2048, RenderResult::TooLarge}, Case{2048, 2048, RenderResult::TooLarge}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    Image frame;
    // For 0 x 0 the frame stays as default-constructed, which is the empty image the renderer must
    // answer with NoFrame.
    if (c.width > 0) {
      ASSERT_TRUE(frame.Create(c.width, c.height, 24, platform::InitialPixels::Zero));
    }
    EXPECT_EQ(renderer_.RenderFrame(frame, brick_), c.result);
    EXPECT_EQ(brick_.Pixels(), memory);
    EXPECT_EQ(brick_.Width(), 48);
    EXPECT_EQ(brick_.Height(), 32);
    // Compared inside EXPECT_TRUE, so that a failure does not print both buffers of 48 * 32 * 4 =
    // 6144 bytes.
    EXPECT_TRUE(Bytes(brick_) == before);
    EXPECT_EQ(renderer_.Grid().Columns(), columns); // never grown for a refused frame
    EXPECT_EQ(renderer_.Grid().Stride(), stride);
  }
}

// Frames beyond the initial grid are rendered whole; the grid grows to them.
TEST_F(RendererTest, LargeFramesGrowTheGrid) {
  struct Case {
    int width, height, columns, rows; // the frame, then the grid's columns and rows after it
  };
  // The order matters, as all cases share one renderer. Columns and rows grow separately and never
  // shrink: 1100 x 3 leaves the rows at 1025, and the final 5 x 4 frame changes neither.
  for (const Case c : {Case{1100, 3, 1100, 1025}, Case{3, 1100, 1100, 1100},
                       Case{MaxFrameSide, 1, MaxFrameSide, 1100}, Case{5, 4, MaxFrameSide, 1100}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    const Image frame = RandomFrame(c.width, c.height, 24, unsigned(c.width));
    // Must be asked before rendering, because it predicts the size the grid will have after
    // growing for this frame.
    const std::uint64_t predicted = renderer_.Grid().BytesFor(c.width, c.height);
    ASSERT_EQ(renderer_.RenderFrame(frame, brick_), RenderResult::Rendered);
    EXPECT_EQ(renderer_.Grid().Columns(), c.columns);
    // The rows are checked through the stride, the padded length of one column: 1025 rows give
    // 1040 cells and 1100 rows give 1104.
    EXPECT_EQ(renderer_.Grid().Stride(), CaptureGrid::StrideFor(c.rows));
    EXPECT_EQ(predicted, std::uint64_t(c.columns) * std::uint64_t(CaptureGrid::StrideFor(c.rows)) *
                             sizeof(ColourValue));
    ExpectMosaicOf(frame, brick_, shades_);
  }
}

// The one test of whether a frame has a mosaic, shared by the renderer and the reader's limit.
TEST(MosaicFits, SidesFromOneToMaxFrameSide) {
  struct Case {
    int width, height;
    bool fits;
  };
  for (const Case c :
       {Case{1, 1, true}, Case{MaxFrameSide, MaxFrameSide, true}, Case{MaxFrameSide + 1, 1, false},
        Case{1, MaxFrameSide + 1, false}, Case{0, 5, false}, Case{5, 0, false}, Case{-1, 5, false},
        Case{platform::MaxImageSide, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(MosaicFits(c.width, c.height), c.fits);
  }
  // The two assertions together fix MaxFrameSide as MaxImageSide / BrickSize rounded down: the
  // largest side still fits, and one more pixel does not.
  static_assert(MaxFrameSide * BrickSize <= platform::MaxImageSide);
  static_assert((MaxFrameSide + 1) * BrickSize > platform::MaxImageSide);
}

TEST(RenderResult, DescribesEveryResult) {
  // The phrases are std::string, so the comparison is by text and not by pointer.
  const std::pair<RenderResult, std::string> phrases[] = {
      {RenderResult::Rendered, ""},
      {RenderResult::NoFrame, "decoded to an empty image"},
      {RenderResult::TooLarge, "too large for a mosaic"},
      {RenderResult::NoMemory, "not enough memory for its mosaic"},
  };
  for (const auto& [result, phrase] : phrases)
    EXPECT_EQ(Describe(result), phrase);
}

TEST_F(RendererTest, BrickImageThatCannotBeMadeIsTriedAgain) {
  // Memory "runs out" for mosaics wider than 256 pixels: the image is released and not remade.
  int attempts = 0;
  Renderer renderer(shades_, [&](Image& image, int width, int height) {
    ++attempts;
    image.Release();
    return width <= 256 && image.Create(width, height, 32);
  });
  // 17 source pixels make a mosaic 272 wide, over the limit of 256, while the 4 pixels of the
  // small frame make 64.
  const Image wide = RandomFrame(17, 2, 24, 5);
  const Image small = RandomFrame(4, 3, 24, 6);
  EXPECT_EQ(renderer.RenderFrame(wide, brick_), RenderResult::NoMemory);
  EXPECT_TRUE(brick_.Empty());
  EXPECT_EQ(renderer.RenderFrame(wide, brick_), RenderResult::NoMemory);
  // The second try must reach the callback again: a failure is not remembered, and the empty image
  // is not taken for a usable one.
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(brick_.Empty());
  ASSERT_EQ(renderer.RenderFrame(small, brick_), RenderResult::Rendered);
  EXPECT_EQ(attempts, 3);
  ExpectMosaicOf(small, brick_, shades_);
}

// --- Grid and painters --------------------------------------------------------------------

// A grid on fresh memory starts as zeros; a capture writes its frame's cells and no others.
TEST(CaptureGrid, HoldsTheFrameAndKeepsTheRest) {
  // Comes before the grid is made, because the checks for zero hold only on fresh memory.
  platform::FreeKeptPages();
  CaptureGrid grid;
  EXPECT_EQ(grid.At(1024, 1024), 0u);
  const Image large = RandomFrame(3, 2, 32, 21);
  ASSERT_TRUE(grid.Reserve(3, 2));
  grid.Capture(large);
  const Image small = RandomFrame(2, 1, 24, 22);
  // The smaller frame overwrites cells (0, 0) and (1, 0); the others must still hold the larger
  // frame.
  grid.Capture(small);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const bool fromSmall = x < 2 && y < 1;
      EXPECT_EQ(grid.At(x, y), (fromSmall ? small : large).ReadPixel(x, y)) << x << ", " << y;
    }
  // The cell just right of the larger frame shows that the capture did not write past its last
  // column.
  EXPECT_EQ(grid.At(3, 0), 0u);
}

// At least the rows asked for, in whole 64-byte lines, an odd number of them.
TEST(CaptureGrid, StrideIsAnOddNumberOfCacheLines) {
  for (int rows = 1; rows <= 3000; ++rows) {
    const int stride = CaptureGrid::StrideFor(rows);
    ASSERT_GE(stride, rows);
    // Rounding up to a line of 16 cells adds at most 15, and making the number of lines odd adds
    // 16 more. 17 rows round to 32, two lines, and so become 48.
    ASSERT_LT(stride, rows + 32) << rows;
    ASSERT_EQ(stride % 16, 0) << rows;
    ASSERT_EQ(stride / 16 % 2, 1) << rows;
  }
  EXPECT_EQ(CaptureGrid().Stride(), 1040);
}

TEST(BrickPainters, AllWriteTheReferenceBytes) {
  const ShadeTable shades = testing::TemplateShades();
  // Held on the heap, which keeps the tables off the test's stack.
  const auto tables = std::make_unique<PaintTables>();
  BuildPaintTables(shades, *tables);
  // Row 0 runs every channel value; the rest is random.
  std::mt19937 random(99);
  const int width = 256, height = 5;
  // Row 0 covers all 256 values in each channel: red rises, green falls, and x * 7 & 255 repeats
  // no value because 7 is odd.
  const Image frame = MakeFrame(width, height, 24, [&](int x, int y) {
    return y == 0 ? Rgb(x, 255 - x, (x * 7) & 255) : ColourValue(random() & 0xFFFFFF);
  });
  CaptureGrid grid;
  grid.Capture(frame);

  // Gives each painter a new image with the same fill and returns its bytes, so no result can come
  // from an earlier painter.
  auto paint = [&](auto painter) {
    Image brick;
    EXPECT_TRUE(brick.Create(width * BrickSize, height * BrickSize, 32));
    std::memset(brick.Pixels(), 0xCD, brick.ByteSize()); // shows any byte left unwritten
    painter(brick);
    return Bytes(brick);
  };
  // The reference is computed from the shades without the tables, so an error in a table shows up
  // as well as one in a painter.
  const auto reference =
      paint([&](Image& b) { PaintBricksDirect(grid, width, height, shades, b); });
  EXPECT_TRUE(paint([&](Image& b) { PaintBricksScalar(grid, width, height, tables->levels, b); }) ==
              reference);
  for (StoreMode mode : {StoreMode::Cached, StoreMode::Streaming})
    EXPECT_TRUE(paint([&](Image& b) {
                  PaintBricksVector(grid, width, height, tables->levels, b, mode);
                }) == reference)
        << "store mode " << int(mode);
  // Runs whichever version the processor supports; the bytes must be the same either way, and the
  // message tells which one was tested.
  EXPECT_TRUE(paint([&](Image& b) { PaintBricksWide(grid, width, height, *tables, b); }) ==
              reference)
      << (WidePainterAvailable() ? "AVX2" : "AVX2 missing, SSE2 stand-in");
  EXPECT_TRUE(paint([&](Image& b) { PaintBricks(grid, width, height, *tables, b); }) == reference);
}

} // namespace
} // namespace vodu::mosaic
