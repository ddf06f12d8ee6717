// Mosaics in 4:2:0 planes: the fixed-point colour arithmetic against BT.709, and the planes
// painted from the grid against the conversion of the painted 32-bit mosaic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mosaic/brick_painter.h"
#include "mosaic/planar_painter.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "tests/support/shade_fixture.h"

namespace vodu::mosaic {
namespace {

using platform::Image;

// BT.709 with limited range, in double precision, rounded to nearest.
struct Ycc {
  int y, cb, cr;
};
Ycc Reference(double red, double green, double blue) {
  const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  return {int(std::lround(16 + 219 * luma / 255)),
          int(std::lround(128 + 224 * (blue - luma) / (1.8556 * 255))),
          int(std::lround(128 + 224 * (red - luma) / (1.5748 * 255)))};
}

TEST(PlanarArithmetic, GreysAreExactAndColoursWithinALevel) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(planar::Luma(v, v, v), Reference(v, v, v).y) << v;
    EXPECT_EQ(planar::Cb(4 * v, 4 * v, 4 * v), 128) << v;
    EXPECT_EQ(planar::Cr(4 * v, 4 * v, 4 * v), 128) << v;
  }
  // The primaries and secondaries at full strength land on BT.709's own levels.
  for (const auto& [r, g, b] : {std::array{255, 0, 0},
                                {0, 255, 0},
                                {0, 0, 255},
                                {255, 255, 0},
                                {0, 255, 255},
                                {255, 0, 255}}) {
    const Ycc expected = Reference(r, g, b);
    EXPECT_EQ(planar::Luma(r, g, b), expected.y) << r << " " << g << " " << b;
    EXPECT_EQ(planar::Cb(4 * r, 4 * g, 4 * b), expected.cb) << r << " " << g << " " << b;
    EXPECT_EQ(planar::Cr(4 * r, 4 * g, 4 * b), expected.cr) << r << " " << g << " " << b;
  }
  // Every colour on a lattice, and chroma of sums that are not four times one colour.
  int worst = 0;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 7) {
        const Ycc expected = Reference(r, g, b);
        worst = std::max(worst, std::abs(planar::Luma(r, g, b) - expected.y));
        const Ycc block = Reference((4 * r + 3) / 4.0, g, (4 * b + 1) / 4.0);
        worst = std::max(worst, std::abs(planar::Cb(4 * r + 3, 4 * g, 4 * b + 1) - block.cb));
        worst = std::max(worst, std::abs(planar::Cr(4 * r + 3, 4 * g, 4 * b + 1) - block.cr));
      }
  EXPECT_LE(worst, 1);
}

// Planes of a picture of width x height pixels, rows padded as an encoder's frames are, the
// padding filled with a marker that must stay.
struct Planes {
  static constexpr std::uint8_t Marker = 0xA5;
  Planes(int width, int height) {
    for (int k = 0; k < 3; ++k) {
      const int w = k == 0 ? width : width / 2;
      const int h = k == 0 ? height : height / 2;
      pitches[k] = w + 24;
      bytes[k].assign(std::size_t(pitches[k]) * h, Marker);
      sizes[k] = {w, h};
    }
  }
  PlanarPicture Picture() {
    return {{bytes[0].data(), bytes[1].data(), bytes[2].data()},
            {pitches[0], pitches[1], pitches[2]}};
  }
  bool PaddingKept() const {
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < sizes[k][1]; ++y)
        for (int x = sizes[k][0]; x < pitches[k]; ++x)
          if (bytes[k][std::size_t(y) * pitches[k] + x] != Marker) return false;
    return true;
  }
  std::vector<std::uint8_t> bytes[3];
  std::ptrdiff_t pitches[3] = {};
  std::array<int, 2> sizes[3] = {};
};

Image RandomFrame(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Image frame;
  EXPECT_TRUE(frame.Create(width, height, 32));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame.Row(y) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        // A third of the channels at the ends, where the levels clamp.
        const unsigned pick = random() % 6;
        p[c] = pick == 0 ? 0 : pick == 1 ? 255 : std::uint8_t(random());
      }
      p[3] = 255;
    }
  return frame;
}

TEST(PlanarPainter, PaintedPlanesAreTheConvertedMosaic) {
  const ShadeTable shades = testing::TemplateShades();
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1, 1}, {3, 2}, {2, 5}, {80, 45}, {133, 7}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Renderer renderer(shades);
    const Image frame = RandomFrame(c.width, c.height, unsigned(c.width * 31 + c.height));
    Image mosaic;
    ASSERT_EQ(renderer.RenderFrame(frame, mosaic), RenderResult::Rendered);
    Planes converted(mosaic.Width(), mosaic.Height());
    ASSERT_TRUE(ConvertToPlanar(mosaic, converted.Picture()));

    // Captured only, as a movie's frames are.
    Renderer capturing(shades);
    ASSERT_EQ(capturing.Capture(frame), RenderResult::Rendered);
    ASSERT_EQ(capturing.CapturedWidth(), c.width);
    ASSERT_EQ(capturing.CapturedHeight(), c.height);
    Planes painted(mosaic.Width(), mosaic.Height());
    PaintBricksPlanar(capturing.Grid(), c.width, c.height, capturing.Tables(), painted.Picture());
    Planes scalar(mosaic.Width(), mosaic.Height());
    PaintBricksPlanarScalar(capturing.Grid(), c.width, c.height, capturing.Tables(),
                            scalar.Picture());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(painted.bytes[k], converted.bytes[k]) << "plane " << k;
      EXPECT_EQ(scalar.bytes[k], converted.bytes[k]) << "plane " << k;
    }
    EXPECT_TRUE(painted.PaddingKept());
  }
}

TEST(PlanarPainter, ConversionOfOneBlock) {
  // Four pixels of a 2 x 2 image: their own Y, the chroma of their sums.
  Image image;
  ASSERT_TRUE(image.Create(2, 2, 32));
  const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 200, 90}}; // r, g, b
  for (int k = 0; k < 4; ++k) {
    std::uint8_t* p = image.Row(k / 2) + 4 * (k % 2);
    p[0] = std::uint8_t(colours[k][2]);
    p[1] = std::uint8_t(colours[k][1]);
    p[2] = std::uint8_t(colours[k][0]);
    p[3] = 255;
  }
  Planes planes(2, 2);
  ASSERT_TRUE(ConvertToPlanar(image, planes.Picture()));
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(planes.bytes[0][std::size_t(k / 2) * planes.pitches[0] + k % 2],
              Reference(colours[k][0], colours[k][1], colours[k][2]).y);
  const Ycc average = Reference(265 / 4.0, 455 / 4.0, 345 / 4.0);
  EXPECT_NEAR(planes.bytes[1][0], average.cb, 1);
  EXPECT_NEAR(planes.bytes[2][0], average.cr, 1);

  Image odd, grey;
  ASSERT_TRUE(odd.Create(3, 2, 32));
  ASSERT_TRUE(grey.Create(2, 2, 24));
  EXPECT_FALSE(ConvertToPlanar(odd, planes.Picture()));
  EXPECT_FALSE(ConvertToPlanar(grey, planes.Picture())); // 32-bit images only
}

} // namespace
} // namespace vodu::mosaic
