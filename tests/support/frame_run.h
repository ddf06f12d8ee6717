// The player's per-frame work without the window: probe, load, render, save, from frame 0 until
// the first absent frame, in the current directory. Tests hook in between the steps to change
// the folder or make a save fail.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/renderer.h"
#include "platform/image.h"

namespace vodu::testing {

struct FrameRunHooks {
  // Called after a frame was found present, before it is loaded.
  std::function<void(std::int32_t frameNumber)> beforeLoad;
  // Called after the frame was rendered, before it is saved.
  std::function<void(std::int32_t frameNumber)> beforeSave;
  frames::FrameEncoder encode = frames::EncodePng; // what every save writes through
  bool save = true;
  std::int32_t maxFrames = 10000; // a bound in case the folder never runs out
};

struct FrameStep {
  frames::ReadResult read;
  mosaic::RenderResult render;
  frames::WriteResult write; // NoImage when not saved
};

// One step per present frame, in order; the run ended at frame number steps.size().
struct FrameRun {
  std::vector<FrameStep> steps;
};

// The engine as the player holds it: the shade table built from the brick template into the
// source slot (as at start-up), one renderer, both image slots.
class FrameEngine {
public:
  FrameEngine();
  FrameRun Run(const FrameRunHooks& hooks = {});
  // Whether the renderer makes a mosaic at all (a stand-in renderer leaves the brick image
  // empty, and then there is nothing to save).
  bool Paints();

  platform::ImageSlots slots;

private:
  mosaic::ShadeTable shades_;
  mosaic::Renderer renderer_;
};

} // namespace vodu::testing
