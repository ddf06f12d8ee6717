// The picture of a mosaic made straight from its frame: byte for byte what rendering the whole
// mosaic and scaling it gives, for frames of many sizes in picture areas that shrink, enlarge or
// keep the size, with both loop sets and with the work shared over threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mosaic/mosaic_scaler.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/image_scale.h"
#include "tests/support/shade_fixture.h"
#include "tests/support/synthetic_frames.h"

namespace vodu::mosaic {
namespace {

using platform::Image;

struct Size {
  int width, height;
};

// width x height pixels with rows longer than the pixels and guard bytes between them, so a
// stray write shows in the comparison.
struct Picture {
  static constexpr std::uint8_t Guard = 0xA5;
  static constexpr int Pad = 12; // bytes after each row

  explicit Picture(Size size)
      : pitch(4 * std::ptrdiff_t(size.width) + Pad),
        bytes(std::size_t(pitch) * std::size_t(size.height), Guard) {}

  std::ptrdiff_t pitch;
  std::vector<std::uint8_t> bytes;
};

// A 24-bit photographic-like frame, or a 32-bit one of noise over every byte, alpha included,
// with the levels at both ends that the shading clamps.
Image MakeFrame(Size size, int bitsPerPixel, unsigned seed) {
  if (bitsPerPixel == 24) return testing::PhotographicFrame(size.width, size.height, int(seed));
  Image frame;
  EXPECT_TRUE(frame.Create(size.width, size.height, 32));
  std::mt19937 random(seed);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < 4 * size.width; ++x) {
      const std::uint32_t r = random();
      frame.Row(y)[x] = r % 7 == 0 ? 0 : r % 7 == 1 ? 255 : std::uint8_t(r >> 8);
    }
  return frame;
}

// What the player showed before: the whole mosaic rendered, then scaled.
Picture ThroughTheMosaic(const Image& mosaic, Size area) {
  Picture picture(area);
  platform::ImageScaler scaler;
  EXPECT_TRUE(scaler.Scale(mosaic, picture.bytes.data(), picture.pitch, area.width, area.height));
  return picture;
}

Picture Direct(MosaicScaler& scaler, const Image& frame, Size area) {
  Picture picture(area);
  EXPECT_TRUE(scaler.Scale(frame, picture.bytes.data(), picture.pitch, area.width, area.height));
  return picture;
}

// The first differing byte as "x, y, byte", for the failure message.
std::string FirstDifference(const Picture& a, const Picture& b) {
  for (std::size_t i = 0; i < a.bytes.size(); ++i)
    if (a.bytes[i] != b.bytes[i])
      return std::to_string(i % std::size_t(a.pitch) / 4) + ", " +
             std::to_string(i / std::size_t(a.pitch)) + ", byte " + std::to_string(i % 4);
  return "none";
}

class MosaicScalerTest : public ::testing::Test {
protected:
  ShadeTable shades_ = testing::TemplateShades();
  Renderer renderer_{shades_};
};

TEST_F(MosaicScalerTest, SameBytesAsTheWholeMosaicScaled) {
  struct Case {
    Size frame;
    int bitsPerPixel;
  };
  const Case frames[] = {
      {{1, 1}, 24},    {{3, 2}, 32},    {{64, 48}, 24}, {{257, 129}, 24}, {{640, 480}, 24},
      {{2047, 3}, 24}, {{3, 2047}, 32}, {{100, 1}, 32}, {{160, 120}, 32},
  };
  for (const Case& c : frames) {
    const Image frame = MakeFrame(c.frame, c.bitsPerPixel, unsigned(c.frame.width));
    Image mosaic;
    ASSERT_EQ(renderer_.RenderFrame(frame, mosaic), RenderResult::Rendered);
    const Size areas[] = {
        {800, 600},   // the window's at its start
        {1820, 1000}, // a large window
        {120, 90},
        {7, 5},
        {1, 1}, // small ones
        {2000, 37},
        {13, 900},                         // one side enlarged, the other reduced
        {mosaic.Width(), mosaic.Height()}, // copied one to one
        {mosaic.Width() + 1, std::min(3 * mosaic.Height(), platform::MaxImageSide)}, // enlarged
    };
    // Fastest with the work shared out; the plain loops on one thread.
    MosaicScaler shared(renderer_.Tables().levels, MosaicScaler::Loops::Fastest, 3);
    MosaicScaler plain(renderer_.Tables().levels, MosaicScaler::Loops::Reference, 0);
    for (Size area : areas) {
      SCOPED_TRACE(std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height) + " in " +
                   std::to_string(area.width) + "x" + std::to_string(area.height));
      const Picture expected = ThroughTheMosaic(mosaic, area);
      const Picture fast = Direct(shared, frame, area);
      EXPECT_TRUE(fast.bytes == expected.bytes)
          << "Fastest differs at " << FirstDifference(fast, expected);
      // The plain loops are slow; the larger frames' larger areas have been covered above.
      if (std::int64_t(c.frame.width) * c.frame.height * area.height > 50'000'000) continue;
      const Picture reference = Direct(plain, frame, area);
      EXPECT_TRUE(reference.bytes == expected.bytes)
          << "Reference differs at " << FirstDifference(reference, expected);
    }
  }
}

// One scaler over frames and areas that change from call to call, as in a run while the window
// is resized: the kept tables follow the sizes.
TEST_F(MosaicScalerTest, KeptTablesFollowTheSizes) {
  MosaicScaler scaler(renderer_.Tables().levels, MosaicScaler::Loops::Fastest, 2);
  const Size sequence[][2] = {
      {{320, 240}, {800, 600}}, {{320, 240}, {640, 600}}, {{33, 240}, {640, 600}},
      {{320, 240}, {800, 600}}, {{2, 2}, {800, 600}},     {{320, 240}, {800, 600}},
  };
  for (const auto& [frameSize, area] : sequence) {
    SCOPED_TRACE(std::to_string(frameSize.width) + " wide in " + std::to_string(area.width));
    const Image frame = MakeFrame(frameSize, 24, 7);
    Image mosaic;
    ASSERT_EQ(renderer_.RenderFrame(frame, mosaic), RenderResult::Rendered);
    EXPECT_TRUE(Direct(scaler, frame, area).bytes == ThroughTheMosaic(mosaic, area).bytes);
  }
}

// Nothing is written for frames without a mosaic or areas no image can have.
TEST_F(MosaicScalerTest, RefusesWhatHasNoPicture) {
  MosaicScaler scaler(renderer_.Tables().levels);
  const Image frame = MakeFrame({4, 4}, 24, 1);
  Image empty, tooWide;
  ASSERT_TRUE(tooWide.Create(MaxFrameSide + 1, 1, 24));
  struct Case {
    const char* what;
    const Image& frame;
    Size area;
  };
  const Case cases[] = {
      {"empty frame", empty, {10, 10}},
      {"frame wider than any mosaic", tooWide, {10, 10}},
      {"no width", frame, {0, 10}},
      {"no height", frame, {10, 0}},
      {"wider than any image", frame, {platform::MaxImageSide + 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture({std::max(c.area.width, 1) % 64, std::max(c.area.height, 1)});
    EXPECT_FALSE(
        scaler.Scale(c.frame, picture.bytes.data(), picture.pitch, c.area.width, c.area.height));
    EXPECT_EQ(std::count(picture.bytes.begin(), picture.bytes.end(), Picture::Guard),
              std::ptrdiff_t(picture.bytes.size()));
  }
}

} // namespace
} // namespace vodu::mosaic
