// The footage converter's threads: one reads (demux and decode, or PNG frames from a folder),
// several workers each resample a frame to the brick count, render its mosaic and ready it for
// the output, and the calling thread hands the readied frames to the output in reading order.
// Reading, the workers and the encoder (which has its own threads) overlap on the cores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "convert/brick_count.h"
#include "convert/converter.h"
#include "media/footage_reader.h"
#include "media/footage_writer.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/image_scale.h"

namespace vodu::convert {

struct PipelineFrame {
  media::FootageFrame source;
  std::int64_t order = 0;     // position among the frames admitted, from 0
  std::int64_t time = 0;      // time in the output's time base
  platform::Image mosaic;     // outputs that take the mosaic itself (GIF, still)
  media::EncoderFrame packed; // video outputs
  FrameOutcome outcome;       // Failed: the frame is left out of the output
  std::uint64_t bytes = 0;    // what it counts against the memory budget while in flight
};

// What one worker owns: nothing in it is shared with another worker.
struct WorkerTools {
  explicit WorkerTools(const mosaic::ShadeTable& shades) : renderer(shades) {}
  mosaic::Renderer renderer;
  platform::ImageScaler scaler;
  platform::Image bricks; // the source reduced to one pixel a brick
  platform::Image mosaic;
  std::unique_ptr<media::FramePacker> packer;
};

enum class Admission {
  Keep,
  Drop,       // not converted (a GIF's rate cap)
  KeepAndEnd, // the last frame wanted (a still)
};

class PipelineStages {
public:
  virtual ~PipelineStages() = default;
  // Reading thread: the next source frame into frame.source, or a frame whose outcome is
  // already Failed (it is passed on in order, unworked, to be told to the observer).
  virtual media::ReadStep Read(PipelineFrame& frame, std::string& problem) = 0;
  // Reading thread, in reading order: whether a frame is converted; sets frame.time.
  virtual Admission Admit(PipelineFrame& frame) = 0;
  // The bytes a frame holds while it is in flight, for the memory budget.
  virtual std::uint64_t FrameBytes(const PipelineFrame& frame) const = 0;
  // Worker threads, any order: renders and readies frame (or marks its outcome Failed).
  virtual void Work(PipelineFrame& frame, WorkerTools& tools) = 0;
  // Calling thread, in order of frame.order: hands frame to the output. False ends the run
  // (the output failed); no later frame is consumed.
  virtual bool Consume(PipelineFrame& frame) = 0;
  // Each worker's thread as it ends, to give back what the thread keeps.
  virtual void WorkerDone(WorkerTools&) {}
};

struct PipelineResult {
  std::int64_t admitted = 0;
  bool readFailed = false; // reading ended on a failure; readProblem says which
  std::string readProblem;
  bool consumeFailed = false;
  bool interrupted = false; // stopped by a request before the input ended
};

// Runs the stages with workers threads (at least 1) and at most depth frames in flight, within
// memoryBudget bytes (a frame is always let through when none is in flight). stop, when set,
// ends the reading; the frames read so far are still finished and consumed.
PipelineResult RunPipeline(PipelineStages& stages, const mosaic::ShadeTable& shades, int workers,
                           int depth, std::uint64_t memoryBudget, const std::atomic<bool>* stop);

// Reduces source to bricks (a source already that size is used as it is), and renders it.
// Empty on success, otherwise the reason.
std::string RenderToBricks(const platform::Image& source, BrickCount bricks, WorkerTools& tools);

} // namespace vodu::convert
