/*
 * Takes one frame from its file, or a picture already decoded, to a rendered mosaic. ReadAndRender
 * fills the source slot, asks the gate for a brick count, then goes through RenderAtBricks when it
 * has a Reduction and straight to the renderer when it has none. RenderAtBricks and
 * CaptureAtBricks share one helper and differ only in whether they pass it a mosaic to paint.
 */
#include "engine/frame_step.h"

#include "mosaic/brick_painter.h"

namespace vodu::engine {

namespace {

// The picture of one pixel a brick rendered into mosaic, or only captured without one.
mosaic::RenderResult RenderOrCapture(const platform::Image& source, BrickCount bricks,
                                     mosaic::Renderer& renderer, Reduction& reduction,
                                     platform::Image* mosaic, const BrickMap& map) {
  const auto render = [&](const platform::Image& picture) {
    return mosaic != nullptr ? renderer.RenderFrame(picture, *mosaic) : renderer.Capture(picture);
  };
  if (source.Empty()) return mosaic::RenderResult::NoFrame;
  // Only without a map may source be rendered directly: a map changes its picture in place and
  // source is const, so with one even a 120 x 68 source at 120 x 68 bricks is first copied into
  // the reduction.
  if (!map && source.Width() == bricks.wide && source.Height() == bricks.high)
    return render(source);
  // At equal sizes the resample copies the pixels one to one.
  if (!ResampleToBricks(source, bricks, reduction.scaler, reduction.reduced))
    return mosaic::RenderResult::NoMemory;
  if (map) map(reduction.reduced);
  return render(reduction.reduced);
}

} // namespace

mosaic::RenderResult RenderAtBricks(const platform::Image& source, BrickCount bricks,
                                    mosaic::Renderer& renderer, Reduction& reduction,
                                    platform::Image& mosaic, const BrickMap& map) {
  return RenderOrCapture(source, bricks, renderer, reduction, &mosaic, map);
}

mosaic::RenderResult CaptureAtBricks(const platform::Image& source, BrickCount bricks,
                                     mosaic::Renderer& renderer, Reduction& reduction,
                                     const BrickMap& map) {
  return RenderOrCapture(source, bricks, renderer, reduction, nullptr, map);
}

FrameStep ReadAndRender(const std::string& name, platform::ImageSlots& slots,
                        mosaic::Renderer& renderer, const RenderGate& gate, Reduction* reduction,
                        const BrickMap& map) {
  FrameStep step;
  step.read = frames::ReadFrame(
      name, slots.source, reduction != nullptr ? platform::MaxImageSide : mosaic::MaxFrameSide);
  if (!gate) {
    step.render = renderer.RenderFrame(slots.source, slots.brick);
    return step;
  }
  // Nothing here looks at step.read, so a gate that wants no render after a failed read has to
  // return nothing itself.
  const std::optional<BrickCount> bricks = gate(step.read, slots.source);
  if (!bricks) return step;
  if (reduction != nullptr) {
    step.render = RenderAtBricks(slots.source, *bricks, renderer, *reduction, slots.brick, map);
    return step;
  }
  // Without a reduction the gate's count serves only as a yes: its numbers are not used.
  if (map && !slots.source.Empty()) map(slots.source);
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
