// The frames of footage counted exactly without decoding them: one demux-only pass over the
// video packets (a few seconds for a feature film, where decoding takes minutes), each packet
// one frame, their presentation times sorted into the order the decoder gives the frames. A
// frame's index is its place in that order, so part I of N is an exact range of indexes
// whatever the GOPs, and the keyframe to seek to for a range is known before decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/footage_reader.h"

namespace vodu::media {

struct FrameTiming {
  std::int64_t time = 0;     // presentation time, in the census's time base
  std::int64_t duration = 0; // how long it shows; 0 when the container does not tell
  bool operator==(const FrameTiming&) const = default;
};

struct FrameCensus {
  Rational timeBase;                 // seconds per tick, the reader's Info().timeBase
  std::vector<FrameTiming> frames;   // by index: increasing times
  std::vector<std::int64_t> seekAt;  // for each keyframe in decode order, the time to seek to
  std::vector<std::int64_t> keyTime; // ... and its presentation time
};

struct FrameRange {
  std::int64_t first = 0; // index of the first frame
  std::int64_t count = 0;
};

// Part part (from 0) of parts equal ranges of frames frames: frames part * frames / parts up
// to (part + 1) * frames / parts, rounded down, so the parts cover every frame once.
FrameRange PartRange(std::int64_t frames, int part, int parts);

// Counts the frames of reader, freshly opened, which is used up by it. Packets the container
// marks to be discarded (cut by an edit list) are left out, as the decoder leaves them out, and
// so are those before the first keyframe in decode order and those shown before it: frames
// that refer to pictures footage cut anywhere but at a keyframe does not hold.
// False with reason for footage whose frames carry no times or share one (a raw stream, some
// AVI files): frames there have no place to seek to.
bool TakeCensus(FootageReader& reader, FrameCensus& census, std::string& reason);

// The time to seek to so that decoding reaches frame first with everything it refers to: that
// of the last keyframe in decode order shown no later than it. An open GOP's leading frames,
// shown before their keyframe, are so reached from the keyframe before. Null when reading from
// the start is the only way (no such keyframe).
const std::int64_t* SeekTimeFor(const FrameCensus& census, std::int64_t first);

} // namespace vodu::media
