// The picture the player shows of the frames it converts, and the mosaic it saves of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mosaic/mosaic_scaler.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::engine {

// A 1920 x 1080 frame's mosaic takes 2.1 GB, yet the player shows it in a window and saves it
// only while "Save" is ticked. So a frame is converted into a picture that keeps a copy of the
// frame and paints itself from it at any size (mosaic::MosaicScaler, the same bytes as scaling
// the mosaic), and the mosaic is rendered into the brick slot only for a save. Because the frame
// stays, the picture can be painted again and its mosaic saved at any later time: a frame that
// fails after "Save" was ticked saves the mosaic of the last picture under its own number.
//
// Before the first frame converts, and wherever a frame has to go without its copy (no memory
// for it), the picture is the brick slot as the renderer left it, scaled.
class ConvertedPicture {
public:
  // slots and renderer: the player's, which must outlive the picture. helpers: threads besides
  // the caller that painting may use.
  ConvertedPicture(platform::ImageSlots& slots, mosaic::Renderer& renderer, int helpers);
  ConvertedPicture(platform::ImageSlots& slots, mosaic::Renderer& renderer);

  // In place of renderer.RenderFrame(slots.source, slots.brick): a source that has a mosaic
  // becomes the picture; any other (an empty slot, a side beyond MaxFrameSide) leaves the
  // picture as it was, with the renderer's answer for such a source. withMosaic (the pass
  // saves): the brick slot then holds the picture's mosaic, rendered as the renderer renders it
  // (NoMemory for a new picture whose mosaic could not be). Without, the brick slot is released
  // unless it is the picture, so no mosaic takes memory.
  mosaic::RenderResult Convert(bool withMosaic);

  // Paints the picture into width x height pixels as platform::ImageScaler scales its mosaic
  // (B, G, R, 255; rows pitch bytes apart). False, with nothing painted, when the picture is an
  // empty brick slot, for sides outside 1..platform::MaxImageSide, or without memory.
  bool Paint(std::uint8_t* destination, std::ptrdiff_t pitch, int width, int height);

  // The brick slot holding the picture's mosaic, rendered from the kept frame when it does not
  // hold it yet (left empty when that cannot be done; the next call tries again).
  const platform::Image& Mosaic();

  // The size of the picture's mosaic, whether rendered or not.
  int MosaicWidth() const;
  int MosaicHeight() const;

private:
  bool Keep(const platform::Image& source);
  // Renders frame_'s mosaic into the brick slot unless it is there; whether it is there.
  bool RenderMosaic();

  platform::ImageSlots& slots_;
  mosaic::Renderer& renderer_;
  platform::Image frame_;          // what the picture was made from, while fromFrame_
  bool fromFrame_ = false;         // else the picture is the brick slot itself
  bool mosaicInBrickSlot_ = false; // the brick slot holds frame_'s mosaic
  mosaic::MosaicScaler frameScaler_;
  platform::ImageScaler brickScaler_;
};

} // namespace vodu::engine
