// What the making of a movie tells of its sound and its timing besides its frames, the same
// whether it is made in one stream or joined from parts: the caller words it as warnings.
#pragma once

#include <cstdint>
#include <vector>

#include "media/audio_losses.h"
#include "media/failure.h"

namespace vodu::media {

struct MovieNotes {
  Failure soundUnused;   // why the input's sound is not in the movie; Ok when it is, or has none
  AudioLosses soundLost; // what the sound that is in it lost on its way
  // Where damaged timing was repaired, in seconds from the start of the stream it was met in
  // (the first TimingRepairs::MaxKept places met), and how many places in all.
  std::vector<double> repairedAt;
  std::int64_t repairs = 0;
};

} // namespace vodu::media
