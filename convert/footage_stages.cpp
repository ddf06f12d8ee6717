/*
 * Takes frames from a footage file or a numbered folder to PNG files, a video, a GIF or a still.
 * OpenFootageInput and ChooseBricks settle the size, rates and brick count from which
 * FootageStages is built. A frame is then read, admitted, worked on by a worker and consumed by
 * the output. Trouble with one frame travels in its outcome and the run goes on, while an output
 * that fails makes Consume return false. Admission remembers earlier frames' times, so frames must
 * be read and admitted in order, and Restart clears that memory before a second pass.
 */
#include "convert/footage_stages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "convert/complete_frame.h"
#include "convert/fast_frame.h"
#include "convert/memory_limit.h"
#include "frames/fast_png_encoder.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

// The one place converted frames of footage are written as PNG files: as the player writes
// them, or with the fast encoder (--fast), each on its worker's thread.
frames::WriteResult WriteConvertedFrame(const std::string& path, const platform::Image& mosaic,
                                        bool fastPng) {
  return fastPng ? WriteFastFrame(path, mosaic, nullptr) : frames::WriteFrame(path, mosaic);
}

void Fail(FrameOutcome& outcome, std::string file, std::string reason) {
  outcome.status = FrameStatus::Failed;
  outcome.fileName = std::move(file);
  outcome.reason = std::move(reason);
}

} // namespace

std::uint64_t FrameMemoryLimit(const FootageJob& job) {
  return job.memoryLimit != 0 ? job.memoryLimit : MemoryLimit();
}

// A limit of 1,200,000,000 bytes allows 100,000,000 pixels at 12 bytes each. The clamp keeps the
// cast to a signed type in range should the divisor ever be 1.
std::int64_t FootagePixelLimit(const FootageJob& job) {
  return std::int64_t(
      std::min<std::uint64_t>(FrameMemoryLimit(job) / FootageBytesPerPixel, INT64_MAX));
}

bool OpenFootageInput(const FootageJob& job, FootageInput& input, std::string& file,
                      std::string& reason) {
  if (!job.inputIsFolder) {
    input.reader = media::FootageReader::Open(job.input, reason, FootagePixelLimit(job));
    if (!input.reader) {
      file = job.input;
      return false;
    }
    const media::FootageInfo& info = input.reader->Info();
    // Bricks are square: the brick count follows the picture as it is shown.
    input.width = info.shownWidth;
    input.height = info.shownHeight;
    input.timeBase = info.timeBase;
    input.frameRate = info.frameRate;
    input.expected = info.expectedFrames;
    return true;
  }
  const std::string first = frames::SourceFrameName(job.firstFrame);
  // Checked before any file is read, so an empty folder gets this message and not a read error.
  if (job.frameCount <= 0) {
    file = job.input;
    reason = "no " + first + " to convert";
    return false;
  }
  platform::Image image;
  // Decoded here only for its size; Read loads the same file again as the first frame.
  const frames::FrameRead read = frames::ReadFrame(PathInFolder(job.input, first), image);
  if (!frames::Succeeded(read.result)) {
    file = first;
    reason = ReadProblem(read);
    return false;
  }
  input.width = image.Width();
  input.height = image.Height();
  input.frameRate = media::ApproximateRate(job.folderRate > 0 ? job.folderRate : 25);
  // Catches a rate that the approximation turned into zero, which would otherwise become a zero
  // denominator in the time base below.
  if (input.frameRate.num <= 0) input.frameRate = {25, 1};
  // The reciprocal of the rate, so one tick is one frame: 25/1 gives 1/25 of a second, and a
  // frame's index serves as its time.
  input.timeBase = {input.frameRate.den, input.frameRate.num};
  input.expected = job.frameCount;
  return true;
}

// Only the requested width decides: zero or less means no request, whatever the height says.
BrickCount ChooseBricks(const FootageJob& job, const FootageInput& input) {
  if (job.bricks.wide <= 0) {
    if (job.inputIsFolder) return {input.width, input.height};
    return FootageBricks(input.width, input.height);
  }
  return RequestedBricks(input.width, input.height, job.bricks.wide, job.bricks.high);
}

media::ReadStep FootageStages::Read(PipelineFrame& frame, std::string& problem) {
  if (input_.reader) {
    const media::ReadStep step =
        input_.reader->Next(frame.source, [this](const std::string& text) { Warn(text); });
    if (step == media::ReadStep::Failed) problem = input_.reader->Problem();
    frame.outcome.frameNumber = std::int32_t(std::min<std::int64_t>(frame.source.index, INT32_MAX));
    return step;
  }
  if (nextFolderFrame_ >= job_.frameCount) return media::ReadStep::End;
  // The index counts from 0 within the run, while the number names the file: with firstFrame 5,
  // the third frame has index 2 and number 7.
  const std::int32_t number = job_.firstFrame + nextFolderFrame_;
  frame.source.index = nextFolderFrame_;
  frame.source.time = nextFolderFrame_; // the time base is one frame period
  frame.source.duration = 1;
  // Advanced before the file is read, so a frame that fails is not tried again.
  ++nextFolderFrame_;
  frame.outcome.frameNumber = number;
  const std::string name = frames::SourceFrameName(number);
  const frames::FrameRead read =
      frames::ReadFrame(PathInFolder(job_.input, name), frame.source.image);
  if (!frames::Succeeded(read.result)) {
    // An unreadable file still yields ReadStep::Frame: the failure stays in the outcome, Consume
    // counts it, and the frames after it are read as usual.
    Fail(frame.outcome, name, ReadProblem(read));
  } else if (read.result == frames::ReadResult::DecodedPartly) {
    // A partly decoded picture is still used; Consume counts it as converted and the outcome
    // carries the damage to the observer.
    frame.outcome.status = FrameStatus::ConvertedDamaged;
    frame.outcome.fileName = name;
    frame.outcome.reason = frames::Describe(read.result);
  }
  return media::ReadStep::Frame;
}

Admission FootageStages::Admit(PipelineFrame& frame) {
  const double seconds = double(frame.source.time) * input_.timeBase.Value();
  if (!firstSeconds_) firstSeconds_ = seconds;
  const double rate = input_.frameRate.Value();
  // The frame's own duration comes first, then the nominal rate, then the gap since the previous
  // frame, and 0.1 s for a first frame with none of these. A duration of 1 in a time base of 1/25
  // gives 0.04 s.
  const double period = frame.source.duration > 0
                            ? double(frame.source.duration) * input_.timeBase.Value()
                        : rate > 0     ? 1 / rate
                        : lastSeconds_ ? seconds - *lastSeconds_
                                       : 0.1;
  lastSeconds_ = seconds;
  // Updated before any frame is dropped, so GifEnd also covers the time of frames the rate cap
  // leaves out. The maximum keeps the end from moving back when times do.
  endSeconds_ = std::max(endSeconds_, seconds + period);
  switch (job_.outputKind) {
  case OutputKind::Still: return Admission::KeepAndEnd;
  case OutputKind::Gif: {
    // One frame for each 1/cap of a second: the first frame that falls into a slot is kept.
    const double since = seconds - *firstSeconds_;
    // Without a cap, slots are a billionth of a second long, so frames at ordinary spacing each
    // get their own.
    const double cap = job_.gifMaxRate > 0 ? job_.gifMaxRate : 1e9;
    // At a cap of 10, frames at 0, 0.04, 0.08 and 0.12 s fall into slots 0, 0, 0 and 1, so the
    // first and last are kept. The small addition stops a product just under a whole number from
    // landing in the slot before.
    const auto slot = std::int64_t(std::floor(since * cap + 1e-6));
    if (lastSlot_ && slot <= *lastSlot_) return Admission::Drop;
    lastSlot_ = slot;
    std::int64_t ticks = std::llround(since * media::GifTicksPerSecond);
    // Keeps GIF times strictly rising after rounding: uncapped frames at 0 and 0.004 s both round
    // to tick 0, so the second becomes tick 1.
    if (lastTime_ && ticks <= *lastTime_) ticks = *lastTime_ + 1;
    lastTime_ = ticks;
    frame.time = ticks;
    return Admission::Keep;
  }
  case OutputKind::Video:
  case OutputKind::Frames: frame.time = frame.source.time; return Admission::Keep;
  }
  return Admission::Keep;
}

std::uint64_t MosaicBytesInFlight(BrickCount bricks) {
  // Widened to 64 bits before multiplying, so a large brick count does not overflow int. Each
  // pixel takes 4 bytes.
  const std::uint64_t mosaic = std::uint64_t(bricks.wide) * std::uint64_t(bricks.high) *
                               mosaic::BrickSize * mosaic::BrickSize * 4;
  return mosaic * 5 / 2;
}

// The decoded frame and its mosaic in flight.
std::uint64_t FootageStages::FrameBytes(const PipelineFrame& frame) const {
  return frame.source.image.ByteSize() + MosaicBytesInFlight(bricks_);
}

void FootageStages::Work(PipelineFrame& frame, WorkerTools& tools) {
  FrameOutcome& outcome = frame.outcome;
  std::string outputPath;
  if (job_.outputKind == OutputKind::Frames) {
    outputPath = PathInFolder(job_.output, frames::OutputFrameName(outcome.frameNumber));
    const PictureSize size{bricks_.wide * mosaic::BrickSize, bricks_.high * mosaic::BrickSize};
    // Tested before rendering, so a frame already on disk costs no rendering; Consume only counts
    // and reports it.
    if (job_.skipExisting && ConvertedFrameComplete(outputPath, size)) {
      outcome.status = FrameStatus::Kept;
      return;
    }
  }
  // Without resampling each pixel of this frame becomes a brick, so mosaics may differ in size
  // from frame to frame.
  const BrickCount bricks =
      resample_ ? bricks_ : BrickCount{frame.source.image.Width(), frame.source.image.Height()};
  if (std::string problem = RenderToBricks(frame.source.image, bricks, tools); !problem.empty())
    return Fail(outcome, SourceName(outcome), std::move(problem));
  switch (job_.outputKind) {
  case OutputKind::Frames: {
    // Written on the worker because each frame has its own file and needs no order. A failed write
    // fails this frame alone.
    const frames::WriteResult written = WriteConvertedFrame(outputPath, tools.mosaic, job_.fastPng);
    if (!written.Ok())
      Fail(outcome, frames::OutputFrameName(outcome.frameNumber), frames::Describe(written));
    return;
  }
  case OutputKind::Video:
    // Made at the worker's first frame, with that mosaic's size, and then reused for all its later
    // frames.
    if (!tools.packer)
      tools.packer =
          std::make_unique<media::FramePacker>(tools.mosaic.Width(), tools.mosaic.Height());
    if (!tools.packer->Pack(tools.mosaic, frame.time, frame.source.duration, frame.packed))
      Fail(outcome, SourceName(outcome), "not enough memory for its video frame");
    return;
  case OutputKind::Gif:
  // These outputs take the picture itself in Consume, so it leaves the worker's tools with the
  // frame.
  case OutputKind::Still: frame.mosaic = std::move(tools.mosaic); return;
  }
}

// False means the output can take no more, with the reason in outputProblem; that frame is neither
// counted nor reported. Failed and kept frames return true without touching the output.
bool FootageStages::Consume(PipelineFrame& frame) {
  if (frame.outcome.status == FrameStatus::Failed || frame.outcome.status == FrameStatus::Kept) {
    ++(frame.outcome.status == FrameStatus::Failed ? failed : kept);
    observer_.FrameDone(frame.outcome);
    return true;
  }
  bool ok = true;
  switch (job_.outputKind) {
  case OutputKind::Frames: break;
  case OutputKind::Video:
    ok = video->Write(frame.packed);
    if (!ok) outputProblem = media::Describe(video->Problem());
    break;
  case OutputKind::Gif:
    // A set palette takes precedence over gif, so it must be null again by the time the second
    // pass writes.
    if (palette != nullptr) {
      ok = palette->Add(frame.mosaic, frame.time);
      if (!ok) outputProblem = "not enough memory for the palette";
    } else {
      ok = gif->Write(frame.mosaic, frame.time);
      if (!ok) outputProblem = media::Describe(gif->Problem());
    }
    break;
  case OutputKind::Still: {
    const frames::WriteResult written =
        WriteConvertedFrame(job_.output, frame.mosaic, job_.fastPng);
    ok = written.Ok();
    if (!ok) outputProblem = frames::Describe(written);
    break;
  }
  }
  if (!ok) return false;
  ++converted;
  observer_.FrameDone(frame.outcome);
  return true;
}

// A first frame at 2 s and a last one ending at 5.5 s give 350. Without any admitted frame the
// result is 0.
std::int64_t FootageStages::GifEnd() const {
  return std::llround((endSeconds_ - firstSeconds_.value_or(0)) * media::GifTicksPerSecond);
}

// Clears admission times, warnings and counters, so the second pass chooses the same slots and
// counts no frame twice. It leaves input_ alone: for footage, the caller must provide a reader
// that stands at the start.
void FootageStages::Restart() {
  nextFolderFrame_ = 0;
  warnings_ = 0;
  firstSeconds_.reset();
  lastSeconds_.reset();
  endSeconds_ = 0;
  lastSlot_.reset();
  lastTime_.reset();
  converted = 0;
  kept = 0;
  failed = 0;
}

// Badly damaged footage can give a warning a frame; after MaxWarnings the rest are summed up in
// one last line.
void FootageStages::Warn(const std::string& text) {
  ++warnings_;
  if (warnings_ <= MaxWarnings) observer_.Warn(job_.input + ": warning: " + text);
  if (warnings_ == MaxWarnings + 1)
    observer_.Warn(job_.input + ": warning: more damage follows; it is not told frame by frame");
}

void FootageStages::WorkerDone(WorkerTools&) {
  if (job_.fastPng) frames::ReleaseFastPngMemory();
}

// All footage frames come from one file, so that file is named; a folder's frame is named by its
// own number.
std::string FootageStages::SourceName(const FrameOutcome& outcome) const {
  return input_.reader ? job_.input : frames::SourceFrameName(outcome.frameNumber);
}

} // namespace vodu::convert
