/*
 * Keeps a copy of the last convertible frame and paints from it, rendering the full mosaic only on
 * demand. Two flags steer everything: fromFrame_ says whether the picture is frame_ or the brick
 * slot, and mosaicInBrickSlot_ whether the slot matches frame_. Convert sets them, and the other
 * methods follow them.
 */
#include "engine/converted_picture.h"

#include <cstring>

#include "mosaic/brick_painter.h"

namespace vodu::engine {

ConvertedPicture::ConvertedPicture(platform::ImageSlots& slots, mosaic::Renderer& renderer,
                                   int helpers)
    : slots_(slots), renderer_(renderer),
      frameScaler_(renderer.Tables().levels, mosaic::MosaicScaler::Loops::Fastest, helpers) {}

ConvertedPicture::ConvertedPicture(platform::ImageSlots& slots, mosaic::Renderer& renderer)
    : slots_(slots), renderer_(renderer), frameScaler_(renderer.Tables().levels) {}

bool ConvertedPicture::Keep(const platform::Image& source) {
  // The buffer is reused while size and layout stay the same, so the copy below always has equal
  // byte counts.
  if (frame_.Width() != source.Width() || frame_.Height() != source.Height() ||
      frame_.Layout() != source.Layout()) {
    if (!frame_.Create(source.Width(), source.Height(), source.BitsPerPixel(),
                       platform::InitialPixels::Zero))
      return false;
  }
  // Both images store their rows without gaps.
  std::memcpy(frame_.Pixels(), source.Pixels(), source.ByteSize());
  return true;
}

mosaic::RenderResult ConvertedPicture::Convert(bool withMosaic) {
  const platform::Image& source = slots_.source;
  const bool fits = !source.Empty() && mosaic::MosaicFits(source.Width(), source.Height());
  if (fits) {
    if (!Keep(source)) {
      // Without room for the copy the frame goes the way of a save: its mosaic is the picture.
      fromFrame_ = mosaicInBrickSlot_ = false;
      return renderer_.RenderFrame(source, slots_.brick);
    }
    fromFrame_ = true;
    // The slot may still hold the previous frame's mosaic; left true, RenderMosaic would return
    // that one.
    mosaicInBrickSlot_ = false;
  }
  if (fromFrame_ && withMosaic) {
    // For a source that does not fit, this renders the earlier picture, and a failure there gives
    // way to the source's own result below.
    if (!RenderMosaic() && fits) return mosaic::RenderResult::NoMemory;
  } else if (fromFrame_) {
    // Reached only with a kept frame; otherwise the slot is the picture itself and must stay.
    slots_.brick.Release();
    mosaicInBrickSlot_ = false;
  }
  if (!fits) return source.Empty() ? mosaic::RenderResult::NoFrame : mosaic::RenderResult::TooLarge;
  return mosaic::RenderResult::Rendered;
}

bool ConvertedPicture::RenderMosaic() {
  if (fromFrame_ && !mosaicInBrickSlot_)
    mosaicInBrickSlot_ =
        renderer_.RenderFrame(frame_, slots_.brick) == mosaic::RenderResult::Rendered;
  return mosaicInBrickSlot_;
}

const platform::Image& ConvertedPicture::Mosaic() {
  RenderMosaic();
  // This is the shared slot, so a later Convert can release or replace what the reference shows.
  return slots_.brick;
}

bool ConvertedPicture::Paint(std::uint8_t* destination, std::ptrdiff_t pitch, int width,
                             int height) {
  if (fromFrame_) return frameScaler_.Scale(frame_, destination, pitch, width, height);
  return brickScaler_.Scale(slots_.brick, destination, pitch, width, height);
}

int ConvertedPicture::MosaicWidth() const {
  return fromFrame_ ? mosaic::BrickSize * frame_.Width() : slots_.brick.Width();
}

int ConvertedPicture::MosaicHeight() const {
  return fromFrame_ ? mosaic::BrickSize * frame_.Height() : slots_.brick.Height();
}

} // namespace vodu::engine
