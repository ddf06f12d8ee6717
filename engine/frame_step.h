// The step every frame goes through: its file read into the source slot, its mosaic rendered
// into the brick slot (the converter, which writes after it) or converted into the picture the
// player shows, and saves after it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/converted_picture.h"
#include "frames/png_reader.h"
#include "mosaic/renderer.h"
#include "platform/image.h"

namespace vodu::engine {

struct FrameStep {
  frames::FrameRead read;
  std::optional<mosaic::RenderResult> render; // empty when the gate held the render back
};

// Decides, between the read and the render, whether the source slot as the read left it is
// rendered. It may make room (release the brick slot, wait for memory) before saying yes.
using RenderGate =
    std::function<bool(const frames::FrameRead& read, const platform::Image& source)>;

// Reads the file called name into slots.source and renders whatever that slot then holds into
// slots.brick. A frame whose mosaic could not exist is refused from its header (TooLarge), so
// it costs neither decoding nor pixel memory; the slot is then empty and the brick slot keeps
// its mosaic, as after the renderer's own refusal. Without a gate every read is followed by a
// render: after an Unreadable read the previous frame (or, before the first, the template) is
// rendered again.
FrameStep ReadAndRender(const std::string& name, platform::ImageSlots& slots,
                        mosaic::Renderer& renderer, const RenderGate& gate = {});

// The player's step: the file read as ReadAndRender reads it into slots.source, then whatever
// that slot holds converted into picture (ConvertedPicture::Convert), which is made over the
// same slots. The whole mosaic is rendered only withMosaic, for a save.
FrameStep ReadAndConvert(const std::string& name, platform::ImageSlots& slots,
                         ConvertedPicture& picture, bool withMosaic);

} // namespace vodu::engine
