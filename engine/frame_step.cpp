#include "engine/frame_step.h"

#include "mosaic/brick_painter.h"

namespace vodu::engine {

FrameStep ReadAndRender(const std::string& name, platform::ImageSlots& slots,
                        mosaic::Renderer& renderer, const RenderGate& gate) {
  FrameStep step;
  step.read = frames::ReadFrame(name, slots.source, mosaic::MaxFrameSide);
  if (!gate || gate(step.read, slots.source))
    step.render = renderer.RenderFrame(slots.source, slots.brick);
  return step;
}

FrameStep ReadAndConvert(const std::string& name, platform::ImageSlots& slots,
                         ConvertedPicture& picture, bool withMosaic) {
  FrameStep step;
  step.read = frames::ReadFrame(name, slots.source, mosaic::MaxFrameSide);
  step.render = picture.Convert(withMosaic);
  return step;
}

} // namespace vodu::engine
