// The mosaic renderer: every source pixel becomes a 16 x 16 brick shaded by the shade table.
#pragma once

#include <functional>
#include <memory>

#include "mosaic/brick_painter.h"
#include "mosaic/capture_grid.h"
#include "mosaic/level_table.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"

namespace vodu::mosaic {

enum class RenderResult {
  Rendered,
  NoFrame,  // the source image is empty; the brick image keeps what it holds
  TooLarge, // the mosaic would exceed the largest image side; the brick image keeps what it holds
  NoMemory, // the capture grid could not grow (the brick image keeps what it holds) or the brick
            // image could not be made at the new size (it is left empty); the next frame
            // tries again
};

// A short lower-case phrase for messages, such as "too large for a mosaic"; empty for Rendered.
const char* Describe(RenderResult r);

// Makes image a 32-bit image of width x height pixels, releasing what it held first; false when
// it cannot. The renderer's default is platform::Image::Create, with the pixels left unset.
using BrickImageMaker = std::function<bool(platform::Image& image, int width, int height)>;

// The paint tables for shades, built once: renderers on many threads may share them, as they
// only read them (building them takes longer than rendering a small frame).
std::shared_ptr<const PaintTables> MakePaintTables(const ShadeTable& shades);

// One renderer per thread of work; it owns its capture grid and shares nothing but the paint
// tables, which it only reads.
class Renderer {
public:
  explicit Renderer(const ShadeTable& shades);
  explicit Renderer(std::shared_ptr<const PaintTables> tables);
  Renderer(const ShadeTable& shades, BrickImageMaker makeBrickImage);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Captures sourceImage's pixels (24 or 32 bits), gives brickImage 16 times its size in each
  // direction (recreating it only when its size or layout differs, never clearing it) and
  // writes every brick pixel once. Frames up to MaxFrameSide (2047) pixels on each side are
  // rendered whole; the capture grid grows to hold them.
  RenderResult RenderFrame(const platform::Image& sourceImage, platform::Image& brickImage);

  // Captures sourceImage as RenderFrame does, without painting: for mosaics painted in another
  // form from Grid() and Tables() (planar_painter.h), at the size Captured() then gives.
  RenderResult Capture(const platform::Image& sourceImage);

  // The frame the grid holds since the last Rendered result: its width and height in cells.
  int CapturedWidth() const { return capturedWidth_; }
  int CapturedHeight() const { return capturedHeight_; }

  const CaptureGrid& Grid() const { return grid_; }
  const PaintTables& Tables() const { return *tables_; }

private:
  bool FitBrickImage(int width, int height, platform::Image& brickImage);
  void PaintBricks(int width, int height, platform::Image& brickImage) const;

  std::shared_ptr<const PaintTables> tables_; // 160 KiB, built once from the shades
  CaptureGrid grid_;
  int capturedWidth_ = 0;
  int capturedHeight_ = 0;
  BrickImageMaker makeBrickImage_;
};

} // namespace vodu::mosaic
