// The footage reading path over arbitrary bytes: FootageReader::OpenBytes (the demuxer and
// decoder reading from memory), the first MaxFrames frames decoded, each reduced to a small
// brick count with the averaging resample and rendered. Every input must end in a result the
// reader promises, with frames in the state it promises; anything else aborts. The frames
// taken from one input are capped, so that no input runs for more than a moment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/brick_count.h"
#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "media/footage_reader.h"
#include "platform/image.h"

namespace {

constexpr int MaxFrames = 8;      // decoded from one input at most
constexpr int MaxBricksSide = 24; // bricks across and down that a frame is rendered at most
// Footage with larger frames is refused when it is opened, as on a machine that gives a frame
// about 200 MB; a file of a few bytes can declare 16383 x 16383 pixels.
constexpr std::int64_t MaxPixels = 4096 * 4096;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "footage_fuzz: %s\n", what);
  std::abort();
}

// What one worker renders with, for the whole run, never destroyed.
struct Tools {
  explicit Tools(const vodu::mosaic::ShadeTable& shades) : renderer(shades) {}
  vodu::mosaic::Renderer renderer;
  vodu::engine::Reduction reduction;
  vodu::platform::Image mosaic;
};

Tools& WorkerTools() {
  static Tools* tools = [] {
    static vodu::platform::Image templateImage;
    static vodu::mosaic::ShadeTable shades;
    Check(vodu::engine::BuildShades(templateImage, shades), "the brick template does not decode");
    return new Tools(shades);
  }();
  return *tools;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vodu::media::ReadStep;
  Tools& tools = WorkerTools();
  vodu::media::Failure failure;
  const auto reader = vodu::media::FootageReader::OpenBytes(data, size, failure, MaxPixels);
  if (!reader) {
    Check(!vodu::media::Describe(failure).empty(), "a failed open gave no reason");
    return 0;
  }
  const vodu::media::FootageInfo& info = reader->Info();
  Check(info.width > 0 && info.height > 0, "opened footage without a frame size");
  Check(info.timeBase.den != 0, "a time base of x/0");
  vodu::engine::BrickCount bricks = vodu::engine::FootageBricks(info.width, info.height);
  bricks.wide = std::clamp(bricks.wide, 1, MaxBricksSide);
  bricks.high = std::clamp(bricks.high, 1, MaxBricksSide);

  vodu::media::FootageFrame frame;
  std::int64_t expectedIndex = 0;
  for (int k = 0; k < MaxFrames; ++k) {
    const ReadStep step = reader->Next(
        frame, [](const std::string& text) { Check(!text.empty(), "an empty warning"); });
    if (step == ReadStep::End) break;
    if (step == ReadStep::Failed) {
      Check(!vodu::media::Describe(reader->Problem()).empty(), "a failed frame gave no reason");
      break;
    }
    const vodu::platform::Image& image = frame.image;
    Check(image.Width() >= 1 && image.Height() >= 1, "a frame without pixels");
    Check(image.Layout() == vodu::platform::PixelLayout::Bgra32, "a frame not in Bgra32");
    Check(std::int64_t(image.Width()) * image.Height() <= MaxPixels, "a frame over the limit");
    Check(frame.index == expectedIndex++, "frames out of count");
    if (vodu::engine::RenderAtBricks(image, bricks, tools.renderer, tools.reduction,
                                     tools.mosaic) == vodu::mosaic::RenderResult::Rendered) {
      Check(tools.mosaic.Width() == 16 * bricks.wide && tools.mosaic.Height() == 16 * bricks.high,
            "a mosaic of the wrong size");
    }
  }
  return 0;
}
