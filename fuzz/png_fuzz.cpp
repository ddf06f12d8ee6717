// The reading path over arbitrary bytes: ReadPng into a source image, then, for pictures small
// enough to keep a run fast, RenderFrame into a brick image. Every input must end in one of the
// reader's results with the image in the state that result promises; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/engine_start.h"
#include "frames/png_reader.h"
#include "mosaic/renderer.h"
#include "platform/image.h"

namespace {

// Sources up to this side are rendered; larger ones are decoded only.
constexpr int MaxRenderedSide = 64;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "png_fuzz: %s\n", what);
  std::abort();
}

struct Engine {
  vodu::engine::Engine engine;
  vodu::platform::Image source;
  vodu::platform::Image brick;
  vodu::mosaic::Renderer* renderer;

  Engine() {
    Check(vodu::engine::StartEngine(source, engine), "the brick template does not decode");
    renderer = engine.renderer.get();
  }
};

// One engine for the whole run, as the player keeps one: the brick image carries over from one
// input to the next, so resizing it is exercised too. Never destroyed, so nothing depends on
// the order of static destruction.
Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vodu::frames::ReadResult;
  Engine& engine = TheEngine();
  const ReadResult result = vodu::frames::ReadPng(std::span(data, size), engine.source);
  const vodu::platform::Image& source = engine.source;
  if (!vodu::frames::Succeeded(result)) {
    Check(source.Empty() && source.Width() == 0 && source.Height() == 0,
          "a failed decode left an image behind");
    return 0;
  }
  Check(!source.Empty(), "a successful decode left no image");
  Check(source.Width() >= 1 && source.Width() <= vodu::platform::MaxImageSide &&
            source.Height() >= 1 && source.Height() <= vodu::platform::MaxImageSide,
        "decoded sides out of range");
  Check(source.BitsPerPixel() == 24 || source.BitsPerPixel() == 32, "decoded depth not 24/32");
  Check(source.Pitch() == std::ptrdiff_t(source.Width()) * (source.BitsPerPixel() / 8),
        "decoded pitch wrong");
  if (source.Width() > MaxRenderedSide || source.Height() > MaxRenderedSide) return 0;

  // Every pixel of the decoded picture is read, so a row that was not fully allocated shows.
  std::uint32_t sum = 0;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x)
      sum += source.ReadPixel(x, y);
  asm volatile("" : : "r"(sum)); // keeps the reads

  const auto rendered = engine.renderer->RenderFrame(source, engine.brick);
  if (rendered == vodu::mosaic::RenderResult::Rendered && !engine.brick.Empty()) {
    Check(engine.brick.Width() == 16 * source.Width() &&
              engine.brick.Height() == 16 * source.Height() && engine.brick.BitsPerPixel() == 32,
          "brick image of the wrong size");
  }
  return 0;
}
