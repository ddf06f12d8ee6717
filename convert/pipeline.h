// The converter's one pipeline, for folders and footage alike: a reading thread takes the input's
// frames in order (decoding footage, naming a folder's files), workers render them (reading a
// folder's files themselves) and ready them for the output, and the calling thread hands them
// to the output in reading order. Reading, the workers and an encoder's own threads overlap on
// the cores; a bounded ordered queue and one memory budget keep what is in flight bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "convert/output.h"
#include "convert/report.h"
#include "convert/source.h"
#include "mosaic/shade_table.h"

namespace vodu::convert {

struct PipelineResult {
  ConvertSummary counts;   // of the pass
  bool readFailed = false; // reading ended on a failure; readProblem says which
  std::string readProblem;
  bool takeFailed = false;   // the output refused a frame
  bool threadFailed = false; // a thread ended on an exception (memory); threadProblem says why
  std::string threadProblem;
};

struct PipelineSettings {
  int workers = 1; // at least 1
  int depth = 4;   // frames at most between reading and taking
  std::uint64_t memoryBudget = 0;
  const std::atomic<bool>* stop = nullptr; // ends the reading; claimed frames are not started
  PaletteStep* palette = nullptr;          // maps the frames before their render; null: none
};

// Runs one pass of source into output and tells observer of each frame. Every thread is joined
// before it returns, whatever happened on it.
PipelineResult RunPipeline(FrameSource& source, Output& output, const mosaic::ShadeTable& shades,
                           const PipelineSettings& settings, ConvertObserver& observer);

} // namespace vodu::convert
