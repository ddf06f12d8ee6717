// The step every frame goes through: its picture read (a PNG file into the source slot) or
// decoded elsewhere, reduced to the brick count when that differs from its size, and rendered
// into a mosaic, which the converter hands on; or, in the player, converted into the picture it
// shows, with the mosaic rendered only for a save.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/brick_count.h"
#include "engine/converted_picture.h"
#include "frames/png_reader.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::engine {

struct FrameStep {
  frames::FrameRead read;
  std::optional<mosaic::RenderResult> render; // empty when the gate held the render back
};

// Decides, between the read and the render, the brick count the source slot as the read left it
// is rendered at (its own size: as it is), or nothing to hold the render back. It may make room
// (release the brick slot, wait for memory) before it answers.
using RenderGate = std::function<std::optional<BrickCount>(const frames::FrameRead& read,
                                                           const platform::Image& source)>;

// What reducing a picture to its brick count needs: the scaler and the reduced picture, kept from
// frame to frame so that neither is made anew while the size stays.
struct Reduction {
  platform::ImageScaler scaler;
  platform::Image reduced; // 32-bit, one pixel a brick
};

// What a picture of one pixel a brick goes through between its reduction and its render, such as
// the converter's palette mapping: it may change the colours, never the size or the layout.
using BrickMap = std::function<void(platform::Image& bricks)>;

// Renders source at bricks into mosaic: as it is when bricks is its size, otherwise first reduced
// (or enlarged) to one pixel a brick by area averaging into reduction. With a map, the picture
// of one pixel a brick (a copy of source when it already is one) goes through it first. NoMemory
// when the reduction cannot be made, NoFrame for an empty source.
mosaic::RenderResult RenderAtBricks(const platform::Image& source, BrickCount bricks,
                                    mosaic::Renderer& renderer, Reduction& reduction,
                                    platform::Image& mosaic, const BrickMap& map = {});

// RenderAtBricks without the painting: the picture of one pixel a brick only captured into the
// renderer's grid, for an output that paints the mosaic in a form of its own.
mosaic::RenderResult CaptureAtBricks(const platform::Image& source, BrickCount bricks,
                                     mosaic::Renderer& renderer, Reduction& reduction,
                                     const BrickMap& map = {});

// Reads the file called name into slots.source and renders whatever that slot then holds into
// slots.brick. Without a reduction a frame whose mosaic could not exist is refused from its
// header (TooLarge), so it costs neither decoding nor pixel memory; the slot is then empty and
// the brick slot keeps its mosaic, as after the renderer's own refusal. With one, frames up to
// the largest image are decoded, to be reduced to the gate's brick count. Without a gate every
// read is followed by a render at the frame's own size: after an Unreadable read the previous
// frame (or, before the first, the template) is rendered again. A map (with a gate) takes the
// picture of one pixel a brick before its render: the reduced one, or without a reduction the
// source slot itself, changed in place.
FrameStep ReadAndRender(const std::string& name, platform::ImageSlots& slots,
                        mosaic::Renderer& renderer, const RenderGate& gate = {},
                        Reduction* reduction = nullptr, const BrickMap& map = {});

// The player's step: the file read as ReadAndRender reads it into slots.source, then whatever
// that slot holds converted into picture (ConvertedPicture::Convert), which is made over the
// same slots. The whole mosaic is rendered only withMosaic, for a save.
FrameStep ReadAndConvert(const std::string& name, platform::ImageSlots& slots,
                         ConvertedPicture& picture, bool withMosaic);

} // namespace vodu::engine
