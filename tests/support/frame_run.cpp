/*
 * Takes numbered frames one at a time through load, render and save, and records each step's
 * result. All frames share the same two image slots, so a frame's brick image must be saved before
 * the next one is rendered. The hooks run between the steps on the caller's thread.
 */
#include "tests/support/frame_run.h"

#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"

namespace vodu::testing {
namespace {

mosaic::ShadeTable BuildShades(platform::Image& sourceImage) {
  mosaic::ShadeTable table;
  engine::BuildShades(sourceImage, table);
  return table;
}

} // namespace

// Needs slots, shades_ and renderer_ declared in that order: the table is built through
// slots.source, and the renderer is constructed from the table.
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
    // The first gap ends the run: with frames 0, 1 and 3 present, steps gets two entries.
    if (!frames::FramePresent(name)) break;
    if (hooks.beforeLoad) hooks.beforeLoad(n);
    FrameStep step{};
    const engine::FrameStep shared = engine::ReadAndRender(name, slots, renderer_);
    step.read = shared.read.result;
    step.render = shared.render.value();
    if (hooks.beforeSave) hooks.beforeSave(n);
    step.write = hooks.save
                     ? frames::WriteFrame(frames::OutputFrameName(n), slots.brick, hooks.encode)
                     : frames::WriteResult{frames::WriteStatus::NoImage, 0};
    run.steps.push_back(step);
  }
  return run;
}

} // namespace vodu::testing
