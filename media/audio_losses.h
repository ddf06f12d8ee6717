// What a movie's sound lost on its way from the input: the caller tells it as a warning.
#pragma once

#include <cstdint>

#include "media/failure.h"

namespace vodu::media {

struct AudioLosses {
  std::int64_t damaged = 0;  // input packets that did not decode, left out
  std::int64_t failures = 0; // other failures (memory, the resampler, the encoder), each
                             // leaving out the samples it held
  Failure first;             // the first of those failures
  // Sound its packets promise that did not come out of the decoder (a packet left out, frames
  // a decoder skips, the end cut short): silence takes its place. In samples at sampleRate.
  std::int64_t silentSamples = 0;
  int sampleRate = 0;

  double SilentSeconds() const { return sampleRate > 0 ? double(silentSamples) / sampleRate : 0; }

  bool operator==(const AudioLosses&) const = default;
};

} // namespace vodu::media
