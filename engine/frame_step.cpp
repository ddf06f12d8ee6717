#include "engine/frame_step.h"

#include "mosaic/brick_painter.h"

namespace vodu::engine {

mosaic::RenderResult RenderAtBricks(const platform::Image& source, BrickCount bricks,
                                    mosaic::Renderer& renderer, Reduction& reduction,
                                    platform::Image& mosaic) {
  if (source.Empty()) return mosaic::RenderResult::NoFrame;
  if (source.Width() == bricks.wide && source.Height() == bricks.high)
    return renderer.RenderFrame(source, mosaic);
  if (!ResampleToBricks(source, bricks, reduction.scaler, reduction.reduced))
    return mosaic::RenderResult::NoMemory;
  return renderer.RenderFrame(reduction.reduced, mosaic);
}

FrameStep ReadAndRender(const std::string& name, platform::ImageSlots& slots,
                        mosaic::Renderer& renderer, const RenderGate& gate, Reduction* reduction) {
  FrameStep step;
  step.read = frames::ReadFrame(
      name, slots.source, reduction != nullptr ? platform::MaxImageSide : mosaic::MaxFrameSide);
  if (!gate) {
    step.render = renderer.RenderFrame(slots.source, slots.brick);
    return step;
  }
  const std::optional<BrickCount> bricks = gate(step.read, slots.source);
  if (!bricks) return step;
  step.render = reduction != nullptr
                    ? RenderAtBricks(slots.source, *bricks, renderer, *reduction, slots.brick)
                    : renderer.RenderFrame(slots.source, slots.brick);
  return step;
}

} // namespace vodu::engine
