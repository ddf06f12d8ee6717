// A movie from footage made on this machine in several parts at once and joined at the end.
// One encoder instance leaves cores idle (its threads wait on one another, and decoding,
// reducing, rendering and colour conversion compete with it), so a few encoders on exact frame
// ranges of the footage finish sooner; the parts are joined without encoding again, with a
// whole run's frame times and the sound added once.
#pragma once

#include <string>

#include "convert/conversion.h"
#include "convert/job.h"

namespace vodu::convert {

// The parts a movie of job is made in on cores processors: job.split when given; without it,
// SplitByDefault's count for a movie from footage, 1 (one stream) for anything else and where
// FramesHoldOver.
int SplitParts(const Job& job, int cores);

// Whether a frame of job's footage is made with the frames before it in view (a palette's colours
// held from frame to frame, or diffused only where the picture changed): its parts would then
// not be the one stream's frames where they begin.
bool FramesHoldOver(const Job& job);

// Why --part cannot cut an input of frames frames into parts parts, fewer than it has ("it has
// 3 frames, fewer than its 8 parts"): every part holds at least one frame.
std::string TooFewFramesText(std::int64_t frames, int parts);

// The default number of parts on cores processors.
int SplitByDefault(int cores);

// The parts a movie of job with frames frames is made in, of the parts SplitParts chose: fewer
// where the parts would be short (a default split takes longer parts than --split N), at
// least 1.
int PartsFor(const Job& job, int parts, std::int64_t frames);

// --help's words for the default on cores processors.
std::string SplitHelp(int cores);

// Converts job (a movie from footage, its destination chosen) in parts at once and joins them
// into job.output, telling observer of every frame; the summary as Convert gives it. Footage
// too short for the parts takes fewer; footage that cannot be cut exactly (frames without
// times, or, once a part meets it, a frame that does not decode) is converted in one stream. A
// stopped run leaves the movie of its frames from the first up to the first one not made.
ConvertSummary ConvertInParts(const Job& job, int parts, const mosaic::ShadeTable& shades,
                              ConvertObserver& observer);

// Convert, or ConvertInParts where SplitParts gives more than one part: what a plain run does.
ConvertSummary ConvertHere(const Job& job, const mosaic::ShadeTable& shades,
                           ConvertObserver& observer);

} // namespace vodu::convert
