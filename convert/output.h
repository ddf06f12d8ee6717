// Where a conversion's frames go: one implementation for each kind of output (a folder of
// frames, a still, a movie, a GIF), chosen by the format table (output_format.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "convert/frame.h"
#include "convert/job.h"
#include "convert/source.h"

namespace vodu::convert {

enum class Admission {
  Keep,
  Drop,       // not converted (a GIF's rate cap)
  KeepAndEnd, // the last frame wanted (a still)
};

class Output {
public:
  virtual ~Output() = default;
  // Passes over the input the output needs: a GIF takes one for its palette, then one to map.
  virtual int Passes() const { return 1; }
  // Before each pass after the first.
  virtual bool NextPass(std::string& /*file*/, std::string& /*reason*/) { return true; }
  // The frames the progress bar counts for sourceFrames of input (0: unknown): a still takes
  // one, a GIF's capped rate fewer, counted once for each pass.
  virtual std::int64_t ExpectedFrames(std::int64_t sourceFrames) const { return sourceFrames; }
  // Reading thread, in reading order: whether frame is converted; sets frame.time.
  virtual Admission Admit(PipelineFrame& frame) = 0;
  // Worker: whether frame's converted file is already complete for a mosaic of bricks, so that
  // it is kept and not made again.
  virtual bool AlreadyMade(const PipelineFrame& /*frame*/, BrickCount /*bricks*/) const {
    return false;
  }
  // Worker: readies the frame whose mosaic is in tools.slots.brick: writes it, packs it, or
  // moves it into frame.mosaic; sets the outcome Failed when it cannot.
  virtual void Prepare(PipelineFrame& frame, WorkerTools& tools) = 0;
  // Whether the output paints its frames itself from the worker renderer's grid (a movie's 4:2:0
  // planes): a source that can then only captures a frame's bricks (PipelineFrame::inGrid),
  // painting no 32-bit mosaic.
  virtual bool PaintsFromGrid() const { return false; }
  // Whether a prepared frame is final on its worker (its file written there) rather than once
  // the output takes it.
  virtual bool FinalOnWorker() const { return false; }
  // The calling thread, in reading order: takes a prepared frame. False ends the run; Problem
  // says why and no later frame is taken.
  virtual bool Take(PipelineFrame& /*frame*/) { return true; }
  // After the last pass, when at least one frame was taken: completes the output. False with
  // the file at fault and the reason.
  virtual bool Finish(std::string& /*file*/, std::string& /*reason*/) { return true; }
  // The workers of a pass, before any starts; those that could not be started are taken back
  // with Forget. Each worker's thread calls WorkerDone as it ends.
  virtual void Expect(int /*workers*/) {}
  virtual void Forget(int /*workers*/) {}
  virtual void WorkerDone(WorkerTools& /*tools*/) {}
  // Why the output stopped taking frames.
  virtual std::string Problem() const { return {}; }
  // The memory the output holds for the whole run beside its frames (a movie's encoder).
  virtual std::uint64_t HeldBytes() const { return 0; }
  // The memory each worker keeps for the output from one frame to the next, beside its mosaic
  // (the fast PNG encoder's buffers), in a run of one size.
  virtual std::uint64_t WorkerBytes() const { return 0; }
};

// What an output is opened with.
struct OutputContext {
  const Job& job;
  FrameSource& source;
  BrickCount bricks; // the run's brick count (unused for frames of their own size)
  ConvertObserver& observer;
  std::uint64_t memoryLimit = 0; // bytes the whole run may take; 0: no limit
  std::uint64_t frameBytes = 0;  // the least one frame in flight takes (a run of one size)
};

} // namespace vodu::convert
