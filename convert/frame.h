// A frame on its way through the converter's pipeline, and what each worker owns to work on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "convert/memory_budget.h"
#include "convert/report.h"
#include "engine/frame_step.h"
#include "media/footage_reader.h"
#include "media/footage_writer.h"
#include "mosaic/renderer.h"
#include "platform/image.h"

namespace vodu::convert {

class PaletteStep;

// One frame on its way through the pipeline.
struct PipelineFrame {
  media::FootageFrame source; // footage: the decoded picture and its times; a folder's frame:
                              // its index and times, the picture read by the worker
  std::int64_t order = 0;     // its place among the frames read in the pass, from 0
  std::int64_t time = 0;      // in the output's time base, set when admitted
  bool skipped = false;       // claimed after a stop: neither worked nor taken
  platform::Image mosaic;     // outputs that take the mosaic itself (GIF, still)
  media::EncoderFrame packed; // video outputs
  bool inGrid = false;        // rendered only into the worker's renderer grid, no mosaic
  FrameOutcome outcome;       // Failed or Kept: the output does not take the frame
  std::uint64_t bytes = 0;    // reserved against the budget from reading until taken
};

// What one worker owns: nothing in it is shared with another worker but the renderer's paint
// tables, which are only read.
struct WorkerTools {
  WorkerTools(std::shared_ptr<const mosaic::PaintTables> tables, MemoryBudget& budget)
      : renderer(std::move(tables)), hold(budget) {}
  mosaic::Renderer renderer;
  engine::Reduction reduction;
  platform::ImageSlots slots; // Source: a folder's frame as read; Brick: the mosaic
  BudgetHold hold;            // a folder's frame: the worker's own memory for it
  std::unique_ptr<media::FramePacker> packer;
  PaletteStep* palette = nullptr; // the run's, shared; null without --palette
  bool captureOnly = false;       // the output paints from the grid (Output::PaintsFromGrid)
  // Whether no frame is left for any worker to take: the last frames of a run are in progress.
  std::function<bool()> noneLeft;
};

// Marks outcome Failed with the file at fault and the reason.
void FailFrame(FrameOutcome& outcome, std::string fileName, std::string reason);

} // namespace vodu::convert
