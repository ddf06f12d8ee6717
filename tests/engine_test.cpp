// The engine put together: start-up from the built-in template, and the read-and-render step
// that the player and the converter share.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "mosaic/brick_painter.h"
#include "mosaic/brick_template.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_folder.h"

namespace vodu::engine {
namespace {

namespace fs = std::filesystem;
using platform::Image;

TEST(EngineStart, LeavesTheTemplateAndAShadeTableOfItsGreens) {
  Image templateImage;
  Engine engine;
  ASSERT_TRUE(StartEngine(templateImage, engine));
  ASSERT_NE(engine.renderer, nullptr);
  ASSERT_EQ(templateImage.Width(), mosaic::BrickSize);
  ASSERT_EQ(templateImage.Height(), mosaic::BrickSize);
  for (int j = 0; j < mosaic::BrickSize; ++j)
    for (int i = 0; i < mosaic::BrickSize; ++i)
      ASSERT_EQ(engine.shades.at[i][j],
                mosaic::ShadeFromGreen(platform::Green(templateImage.ReadPixel(i, j))))
          << i << "," << j;
  EXPECT_EQ(platform::Green(templateImage.ReadPixel(12, 9)), 41); // the table's minimum
}

class FrameStepTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    ASSERT_TRUE(StartEngine(slots_.source, engine_));
  }

  std::string Path(const std::string& name) const { return folder_ / name; }
  void Write(const std::string& name, const testing::Bytes& bytes) const {
    ASSERT_TRUE(testing::WriteFileBytes(Path(name), bytes)) << name;
  }
  // A PNG whose header claims width x height over the image data of a 3 x 2 picture.
  testing::Bytes Claiming(std::uint32_t width, std::uint32_t height) const {
    const testing::Bytes good = testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 5));
    const auto ihdr = *testing::FindChunk(good, "IHDR");
    return testing::InsertAt(testing::RemoveChunk(good, ihdr), ihdr.offset,
                             testing::MakeChunk("IHDR", testing::IhdrData(width, height, 8, 2)));
  }
  FrameStep Step(const std::string& name, const RenderGate& gate = {}) {
    return ReadAndRender(Path(name), slots_, *engine_.renderer, gate);
  }
  std::string BrickBytes() const {
    const Image& brick = slots_.brick;
    std::string bytes;
    for (int y = 0; y < brick.Height(); ++y)
      bytes.append(reinterpret_cast<const char*>(brick.Row(y)), std::size_t(brick.Width()) * 4);
    return bytes;
  }

  testing::TempFolder folder_;
  platform::ImageSlots slots_;
  Engine engine_;
};

TEST_F(FrameStepTest, ReadsAndRendersAFrame) {
  Write("frame-0000.png", testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 5)));
  const FrameStep step = Step("frame-0000.png");
  EXPECT_EQ(step.read.result, frames::ReadResult::Decoded);
  EXPECT_EQ(step.read.width, 3);
  EXPECT_EQ(step.read.height, 2);
  EXPECT_EQ(step.render, mosaic::RenderResult::Rendered);
  EXPECT_EQ(slots_.brick.Width(), 48);
  EXPECT_EQ(slots_.brick.Height(), 32);
}

// After a rendered frame, each of these leaves the brick slot's mosaic as it was. A frame too
// large for a mosaic is refused from its header, before its data (which could not fill it) is
// decoded: the read says TooLarge with the header's size, not DecodedPartly.
TEST_F(FrameStepTest, ARefusedFrameLeavesTheMosaic) {
  struct Case {
    const char* name;
    testing::Bytes bytes;
    frames::ReadResult read;
    int width, height;
    mosaic::RenderResult render;
  };
  const std::string text = "still rendering\n";
  const Case cases[] = {
      {"wider than a mosaic", Claiming(mosaic::MaxFrameSide + 1, 2), frames::ReadResult::TooLarge,
       mosaic::MaxFrameSide + 1, 2, mosaic::RenderResult::NoFrame},
      {"higher than a mosaic", Claiming(3, 30000), frames::ReadResult::TooLarge, 3, 30000,
       mosaic::RenderResult::NoFrame},
      {"beyond any image", Claiming(40000, 40000), frames::ReadResult::TooLarge, 40000, 40000,
       mosaic::RenderResult::NoFrame},
      {"not a PNG", testing::Bytes(text.begin(), text.end()), frames::ReadResult::NotPng, 0, 0,
       mosaic::RenderResult::NoFrame},
  };
  Write("frame-0000.png", testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 5)));
  ASSERT_EQ(Step("frame-0000.png").render, mosaic::RenderResult::Rendered);
  const std::string mosaic = BrickBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("frame-0001.png", c.bytes);
    const FrameStep step = Step("frame-0001.png");
    EXPECT_EQ(step.read.result, c.read);
    EXPECT_EQ(step.read.width, c.width);
    EXPECT_EQ(step.read.height, c.height);
    EXPECT_EQ(step.render, c.render);
    EXPECT_TRUE(slots_.source.Empty());
    EXPECT_EQ(BrickBytes(), mosaic);
  }
}

// Without a gate the step renders whatever the source slot holds after the read: after an
// Unreadable read that is the previous frame, before the first frame the template.
TEST_F(FrameStepTest, AnUnreadableFrameRendersTheSlotAsItWas) {
  FrameStep step = Step("frame-0000.png");
  EXPECT_EQ(step.read.result, frames::ReadResult::Unreadable);
  EXPECT_EQ(step.read.error, ENOENT);
  EXPECT_EQ(step.render, mosaic::RenderResult::Rendered);
  EXPECT_EQ(slots_.brick.Width(), 16 * mosaic::BrickSize); // the template's mosaic

  Write("frame-0001.png", testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 5)));
  ASSERT_EQ(Step("frame-0001.png").render, mosaic::RenderResult::Rendered);
  fs::create_directory(Path("frame-0002.png"));
  step = Step("frame-0002.png");
  EXPECT_EQ(step.read.error, EISDIR);
  EXPECT_EQ(step.render, mosaic::RenderResult::Rendered);
  EXPECT_EQ(slots_.brick.Width(), 48);
}

// The gate sees the read's result and the decoded frame before anything is rendered; a no
// leaves the brick slot untouched and the step's render result empty.
TEST_F(FrameStepTest, TheGateDecidesBeforeTheRender) {
  Write("frame-0000.png", testing::EncodePng(testing::NoisePicture(3, 2, 2, 8, 5)));
  Write("frame-0001.png", testing::EncodePng(testing::NoisePicture(5, 4, 2, 8, 6)));
  ASSERT_EQ(Step("frame-0000.png").render, mosaic::RenderResult::Rendered);
  const std::string mosaic = BrickBytes();
  for (const bool admit : {false, true}) {
    SCOPED_TRACE(admit);
    int seenWidth = 0, seenBrickWidth = 0;
    const FrameStep step =
        Step("frame-0001.png",
             [&](const frames::FrameRead& read, const Image& source) -> std::optional<BrickCount> {
               EXPECT_EQ(read.result, frames::ReadResult::Decoded);
               seenWidth = source.Width();
               seenBrickWidth = slots_.brick.Width();
               if (!admit) return std::nullopt;
               return BrickCount{source.Width(), source.Height()};
             });
    EXPECT_EQ(seenWidth, 5);
    EXPECT_EQ(seenBrickWidth, 48); // not rendered yet when asked
    EXPECT_EQ(step.render.has_value(), admit);
    if (admit)
      EXPECT_EQ(slots_.brick.Width(), 80);
    else
      EXPECT_EQ(BrickBytes(), mosaic);
  }
}

} // namespace
} // namespace vodu::engine
