// What the video encoders take beside the frames handed to them, so that a run can plan its
// memory before the first frame: libx264 keeps its look-ahead (10 to 250 frames by preset) and
// each of its frame threads a few frames more; libvpx-vp9 its reference frames and each thread's
// rows.
#pragma once

#include <cstdint>

#include "media/footage_writer.h"

namespace vodu::media {

// The threads the encoder of settings runs on by its own choice: libx264's one and a half for
// each processor, libvpx-vp9's one for each up to 16.
int DefaultEncoderThreads(const VideoSettings& settings);

// The most bytes the encoder of settings (its codec, preset and frame size) takes on threads
// threads (0: DefaultEncoderThreads), from the figures measured for each preset at 1920 x 1072
// and 960 x 544 and scaled by the pixels, with a margin. 0 for a preset libx264 does not have.
std::uint64_t EncoderBytes(const VideoSettings& settings, int threads);

} // namespace vodu::media
