// Where a conversion's frames come from: a footage file through the reader, or a frame folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "convert/frame.h"
#include "convert/job.h"
#include "media/frame_census.h"

namespace vodu::convert {

// The frames a part of footage holds: their range among the input's, and every frame's exact
// time from the input's census.
struct SourcePart {
  const media::FrameCensus* census = nullptr; // null: the source reads no part of footage
  media::FrameRange range;
};

// What a source tells before its first frame.
struct SourceFacts {
  int width = 0; // of the first frame, as it is shown, in pixels
  int height = 0;
  media::Rational timeBase{1, 25};  // seconds per tick of the frames' times
  media::Rational frameRate{25, 1}; // frames per second
  std::int64_t expected = 0;        // frames, 0 when unknown
};

class FrameSource {
public:
  virtual ~FrameSource() = default;

  virtual const SourceFacts& Facts() const = 0;
  // Sets the brick count the whole run renders at; unused when BricksPerFrame(job).
  virtual void SetBricks(BrickCount bricks) = 0;
  // Reading thread: the next frame into frame.source, its number into frame.outcome. A frame
  // whose outcome is set Failed here is passed on in order, unworked, to be told.
  virtual media::ReadStep Next(PipelineFrame& frame, std::string& problem) = 0;
  // Reading thread: whether Next would now give End without reading (a counted sequence whose
  // last frame has been given), so that the queue closes with its last frame in: the workers
  // then know at once that no frame is left to take, and share its bands.
  virtual bool AtEnd() const { return false; }
  // Reading thread: what frame counts against the memory budget until its output took it.
  virtual std::uint64_t BytesInFlight(const PipelineFrame& frame) const = 0;
  // Worker: the brick count of frame's mosaic as far as it is known before its picture is
  // decoded; nothing when it cannot be told.
  virtual std::optional<BrickCount> BricksBeforeReading(const PipelineFrame& frame) const = 0;
  // Worker: renders frame into tools.slots.brick, or sets its outcome Failed.
  virtual void Render(PipelineFrame& frame, WorkerTools& tools) const = 0;
  // For another pass from the first frame. False with the problem when the input cannot be
  // read again.
  virtual bool Restart(std::string& problem) = 0;
  // The footage reader, for outputs that carry its sound; null for a folder.
  virtual media::FootageReader* Reader() { return nullptr; }
  // The part of footage it reads (job.part).
  virtual SourcePart Part() const { return {}; }
};

struct SourceFailure {
  std::string file; // the file at fault: the input, or a folder's first frame
  std::string reason;
};

// Opens job's input: the footage reader (footage whose frames exceed what frameLimit bytes
// allow is refused), or a folder's sequence, whose first frame is read for its size.
// Warnings about damage go to observer.
std::unique_ptr<FrameSource> OpenSource(const Job& job, std::uint64_t frameLimit,
                                        ConvertObserver& observer, SourceFailure& failure);

} // namespace vodu::convert
