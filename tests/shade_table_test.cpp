// The built-in brick template and the shade table derived from its green channel.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>

#include "engine/engine_start.h"
#include "frames/png_reader.h"
#include "mosaic/brick_template.h"
#include "mosaic/shade_table.h"
#include "tests/support/template_greens.h"

namespace vodu::mosaic {
namespace {

using testing::TemplateGreen;

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

ShadeTable BuiltTable() {
  platform::Image sourceImage;
  ShadeTable table;
  EXPECT_TRUE(engine::BuildShades(sourceImage, table));
  return table;
}

TEST(BrickTemplate, DecodesToTheGreyTable) {
  platform::Image image;
  ASSERT_EQ(frames::ReadPng(BrickTemplate, image), frames::ReadResult::Decoded);
  ASSERT_EQ(image.Width(), BrickSize);
  ASSERT_EQ(image.Height(), BrickSize);
  ASSERT_EQ(image.BitsPerPixel(), 24);
  for (int y = 0; y < BrickSize; ++y)
    for (int x = 0; x < BrickSize; ++x) {
      const platform::ColourValue c = image.ReadPixel(x, y);
      const int g = TemplateGreen[y][x];
      EXPECT_EQ(platform::Red(c), g) << x << "," << y;
      EXPECT_EQ(platform::Green(c), g) << x << "," << y;
      EXPECT_EQ(platform::Blue(c), g) << x << "," << y;
    }
}

TEST(ShadeTable, KnownEntries) {
  struct Entry {
    int column, row, green;
    std::uint32_t bits;
  };
  const Entry entries[] = {
      {0, 0, 147, 0x3D9C9C9D}, {7, 7, 157, 0x3DECECED}, {8, 2, 97, 0xBDF4F4F5},
      {12, 8, 64, 0xBE7EFEFF}, {12, 9, 41, 0xBEADADAE}, {3, 9, 181, 0x3E56D6D7},
  };
  const ShadeTable table = BuiltTable();
  for (const Entry& e : entries) {
    EXPECT_EQ(TemplateGreen[e.row][e.column], e.green) << e.column << "," << e.row;
    EXPECT_EQ(Bits(table.at[e.column][e.row]), e.bits)
        << std::hex << "column " << e.column << ", row " << e.row;
  }
}

TEST(ShadeTable, IsIndexedColumnFirst) {
  const ShadeTable table = BuiltTable();
  // Column 12, row 9 is the darkest pixel (41); column 9, row 12 is 101.
  EXPECT_EQ(Bits(table.at[12][9]), 0xBEADADAEu);
  EXPECT_EQ(table.at[9][12], float(101 / 255.0 - 0.5));
  // Column 0, row 1 is 149; column 1, row 0 is 148.
  EXPECT_EQ(table.at[0][1], float(149 / 255.0 - 0.5));
  EXPECT_EQ(table.at[1][0], float(148 / 255.0 - 0.5));
}

// Each entry is G / 255 - 0.5 formed in double precision and rounded once. The template's greens
// (41..181) bound the entries, and no whole G makes one exactly 0.
TEST(ShadeTable, EqualsTheTemplateEverywhere) {
  const ShadeTable table = BuiltTable();
  const float lowest = std::bit_cast<float>(0xBEADADAEu);
  const float highest = std::bit_cast<float>(0x3E56D6D7u);
  for (int i = 0; i < BrickSize; ++i)
    for (int j = 0; j < BrickSize; ++j) {
      const double exact = double(TemplateGreen[j][i]) / 255.0 - 0.5;
      EXPECT_EQ(Bits(table.at[i][j]), Bits(float(exact))) << i << "," << j;
      EXPECT_GE(table.at[i][j], lowest);
      EXPECT_LE(table.at[i][j], highest);
      EXPECT_NE(table.at[i][j], 0.0f);
    }
}

// Rounding G / 255 to single precision before subtracting gives other numbers for G 64..191:
// at 247 of the template's pixels (78 of its 86 greens) the table must differ from that path.
TEST(ShadeTable, IsNotRoundedTwice) {
  const ShadeTable table = BuiltTable();
  EXPECT_EQ(Bits(float(147) / 255.0f - 0.5f), 0x3D9C9CA0u);
  int pixels = 0;
  std::set<int> greens;
  for (int i = 0; i < BrickSize; ++i)
    for (int j = 0; j < BrickSize; ++j) {
      const int g = TemplateGreen[j][i];
      if (table.at[i][j] != float(g) / 255.0f - 0.5f) {
        ++pixels;
        greens.insert(g);
      }
    }
  EXPECT_EQ(pixels, 247);
  EXPECT_EQ(greens.size(), 78u);
}

TEST(ShadeTable, LeavesTheTemplateInTheSourceImage) {
  platform::Image sourceImage;
  ASSERT_TRUE(sourceImage.Create(40, 30, 32));
  ShadeTable table;
  ASSERT_TRUE(engine::BuildShades(sourceImage, table));
  EXPECT_EQ(sourceImage.Width(), BrickSize);
  EXPECT_EQ(sourceImage.Height(), BrickSize);
  EXPECT_EQ(platform::Green(sourceImage.ReadPixel(12, 9)), 41);
}

// Only the 16 x 16 picture fills the table; anything else (a template that did not decode, or
// decoded to another size) is refused and the table keeps what it held.
TEST(ShadeTable, TakesOnlyTheSixteenBySixteenPicture) {
  struct Case {
    int width, height, bits;
    bool built;
  };
  for (const Case c : {Case{0, 0, 24, false}, Case{15, 16, 24, false}, Case{16, 15, 24, false},
                       Case{17, 16, 24, false}, Case{16, 17, 32, false}, Case{1, 1, 32, false},
                       Case{16, 16, 24, true}, Case{16, 16, 32, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    platform::Image image;
    if (c.width > 0) {
      ASSERT_TRUE(image.Create(c.width, c.height, c.bits));
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width * c.bits / 8; ++x)
          image.Row(y)[x] = 204; // green 204 everywhere: an offset of 0.3
    }
    ShadeTable table;
    table.at[4][5] = 0.25f;
    EXPECT_EQ(BuildShadeTable(image, table), c.built);
    EXPECT_EQ(table.at[4][5], c.built ? ShadeFromGreen(204) : 0.25f);
    EXPECT_EQ(table.at[15][15], c.built ? ShadeFromGreen(204) : 0.0f);
  }
}

} // namespace
} // namespace vodu::mosaic
