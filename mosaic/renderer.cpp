/*
 * Turns a source image into a brick mosaic in three steps: Capture checks it and copies it into
 * the grid, FitBrickImage gets a target of the right size, and PaintBricks fills that from the
 * grid and the paint tables. Each step relies on the one before and a failure ends the frame
 * there. Grid and target are kept between frames, so frames of one size reuse the same target.
 */
#include "mosaic/renderer.h"

#include <utility>

#include "mosaic/brick_painter.h"

namespace vodu::mosaic {
namespace {

// The painter writes every pixel of the mosaic, alpha included, so the memory is not cleared
// first.
bool CreateBrickImage(platform::Image& image, int width, int height) {
  return image.Create(width, height, 32, platform::InitialPixels::Unset);
}

} // namespace

const char* Describe(RenderResult r) {
  switch (r) {
  case RenderResult::Rendered: return "";
  case RenderResult::NoFrame: return "decoded to an empty image";
  case RenderResult::TooLarge: return "too large for a mosaic";
  case RenderResult::NoMemory: return "not enough memory for its mosaic";
  }
  // Reached only by a value outside the enumerators.
  return "unknown result";
}

std::shared_ptr<const PaintTables> MakePaintTables(const ShadeTable& shades) {
  auto tables = std::make_shared<PaintTables>();
  BuildPaintTables(shades, *tables);
  return tables;
}

Renderer::Renderer(const ShadeTable& shades) : Renderer(shades, CreateBrickImage) {}

// tables must not be null: painting and Tables() dereference it without a test.
Renderer::Renderer(std::shared_ptr<const PaintTables> tables)
    : tables_(std::move(tables)), makeBrickImage_(CreateBrickImage) {}

Renderer::Renderer(const ShadeTable& shades, BrickImageMaker makeBrickImage)
    : tables_(MakePaintTables(shades)), makeBrickImage_(std::move(makeBrickImage)) {}

RenderResult Renderer::RenderFrame(const platform::Image& sourceImage,
                                   platform::Image& brickImage) {
  if (const RenderResult captured = Capture(sourceImage); captured != RenderResult::Rendered)
    return captured;
  if (!FitBrickImage(capturedWidth_, capturedHeight_, brickImage)) return RenderResult::NoMemory;
  PaintBricks(capturedWidth_, capturedHeight_, brickImage);
  return RenderResult::Rendered;
}

RenderResult Renderer::Capture(const platform::Image& sourceImage) {
  if (sourceImage.Empty()) return RenderResult::NoFrame;
  const int width = sourceImage.Width();
  const int height = sourceImage.Height();
  if (!MosaicFits(width, height)) return RenderResult::TooLarge;
  if (!grid_.Reserve(width, height)) return RenderResult::NoMemory;
  grid_.Capture(sourceImage);
  // Recorded last, so a frame that is turned away leaves the previous width and height in place.
  capturedWidth_ = width;
  capturedHeight_ = height;
  return RenderResult::Rendered;
}

// A 100 x 50 frame needs a 1600 x 800 target. MosaicFits has to pass before these products are
// formed.
bool Renderer::FitBrickImage(int width, int height, platform::Image& brickImage) {
  const int brickWidth = width * BrickSize;
  const int brickHeight = height * BrickSize;
  if (brickImage.Width() == brickWidth && brickImage.Height() == brickHeight &&
      brickImage.Layout() == platform::PixelLayout::Bgra32)
    return true;
  // The maker may be supplied from outside, so its true is not enough: size and layout are checked
  // again before the painter relies on them.
  if (makeBrickImage_(brickImage, brickWidth, brickHeight) && brickImage.Width() == brickWidth &&
      brickImage.Height() == brickHeight && brickImage.Layout() == platform::PixelLayout::Bgra32)
    return true;
  brickImage.Release();
  return false;
}

void Renderer::PaintBricks(int width, int height, platform::Image& brickImage) const {
  // The qualifier is needed because the member of the same name hides the free function.
  mosaic::PaintBricks(grid_, width, height, *tables_, brickImage);
}

} // namespace vodu::mosaic
