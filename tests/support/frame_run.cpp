#include "tests/support/frame_run.h"

#include "frames/frame_names.h"

namespace vodu::testing {
namespace {

mosaic::ShadeTable BuildShades(platform::Image& sourceImage) {
  mosaic::ShadeTable table;
  mosaic::BuildShadeTable(frames::DecodePng, sourceImage, table);
  return table;
}

} // namespace

FrameEngine::FrameEngine() : shades_(BuildShades(slots.source)), renderer_(shades_) {}

bool FrameEngine::Paints() {
  platform::Image source, brick;
  return source.Create(1, 1, 24) &&
         renderer_.RenderFrame(source, brick) == mosaic::RenderResult::Rendered &&
         brick.Width() == mosaic::BrickSize && brick.Height() == mosaic::BrickSize;
}

FrameRun FrameEngine::Run(const FrameRunHooks& hooks) {
  FrameRun run;
  for (std::int32_t n = 0; n < hooks.maxFrames; ++n) {
    const std::string name = frames::SourceFrameName(n);
    if (!frames::FramePresent(name)) break;
    if (hooks.beforeLoad) hooks.beforeLoad(n);
    FrameStep step{};
    step.read = frames::ReadFrame(name, slots.source);
    step.render = renderer_.RenderFrame(slots.source, slots.brick);
    if (hooks.beforeSave) hooks.beforeSave(n);
    step.write = hooks.save
                     ? frames::WriteFrame(frames::OutputFrameName(n), slots.brick, hooks.encode)
                     : frames::WriteResult{frames::WriteStatus::NoImage, 0};
    run.steps.push_back(step);
  }
  return run;
}

} // namespace vodu::testing
