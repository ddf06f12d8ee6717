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
  return "unknown result";
}

Renderer::Renderer(const ShadeTable& shades) : Renderer(shades, CreateBrickImage) {}

Renderer::Renderer(const ShadeTable& shades, BrickImageMaker makeBrickImage)
    : tables_(std::make_unique<PaintTables>()), makeBrickImage_(std::move(makeBrickImage)) {
  BuildPaintTables(shades, *tables_);
}

RenderResult Renderer::RenderFrame(const platform::Image& sourceImage,
                                   platform::Image& brickImage) {
  if (sourceImage.Empty()) return RenderResult::NoFrame;
  const int width = sourceImage.Width();
  const int height = sourceImage.Height();
  if (!MosaicFits(width, height)) return RenderResult::TooLarge;
  if (!CaptureFrame(sourceImage)) return RenderResult::NoMemory;
  if (!FitBrickImage(width, height, brickImage)) return RenderResult::NoMemory;
  PaintBricks(width, height, brickImage);
  return RenderResult::Rendered;
}

bool Renderer::CaptureFrame(const platform::Image& sourceImage) {
  if (!grid_.Reserve(sourceImage.Width(), sourceImage.Height())) return false;
  grid_.Capture(sourceImage);
  return true;
}

bool Renderer::FitBrickImage(int width, int height, platform::Image& brickImage) {
  const int brickWidth = width * BrickSize;
  const int brickHeight = height * BrickSize;
  if (brickImage.Width() == brickWidth && brickImage.Height() == brickHeight &&
      brickImage.Layout() == platform::PixelLayout::Bgra32)
    return true;
  if (makeBrickImage_(brickImage, brickWidth, brickHeight) && brickImage.Width() == brickWidth &&
      brickImage.Height() == brickHeight && brickImage.Layout() == platform::PixelLayout::Bgra32)
    return true;
  brickImage.Release();
  return false;
}

void Renderer::PaintBricks(int width, int height, platform::Image& brickImage) const {
  mosaic::PaintBricks(grid_, width, height, *tables_, brickImage);
}

} // namespace vodu::mosaic
