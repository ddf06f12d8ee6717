// Reading an exact range of footage's frames, whatever its GOPs (open ones included): it seeks
// to the keyframe before the range, decodes and drops the frames before the range's first, and
// stops after its last. Frames are told apart by their times, which the census lists by index,
// so each frame read carries its index in the whole footage.
#pragma once

#include <string>

#include "media/footage_reader.h"
#include "media/frame_census.h"

namespace vodu::media {

class RangeReader {
public:
  // reader: freshly opened on the footage census was taken of (another reader); both must
  // outlive this one.
  RangeReader(FootageReader& reader, const FrameCensus& census, FrameRange range)
      : reader_(reader), census_(census), range_(range) {}

  // The range's next frame, its index that of the whole footage; End after its last. Failed,
  // with Problem() saying why, when a frame of the range cannot be read: the part would then
  // not hold exactly its frames.
  ReadStep Next(FootageFrame& frame, const WarningFn& warn);

  const std::string& Problem() const { return problem_; }

private:
  ReadStep Fail(std::string problem);

  FootageReader& reader_;
  const FrameCensus& census_;
  const FrameRange range_;
  std::int64_t next_ = 0;  // of the range's frames, those already read
  bool started_ = false;   // the first seek was made
  bool fromStart_ = false; // reading again from the start after a seek that landed too late
  std::string problem_;
};

} // namespace vodu::media
