// Generated source frames with the statistics of real footage, for tests and benchmarks that
// need more than flat colours: no photographs are kept in the tree.
#pragma once

#include "platform/image.h"

namespace vodu::testing {

// A test-card pattern in the manner of broadcast test sources: colour bars, a grey ramp, a
// checkerboard and a block that moves with k. Hard edges and flat areas. 24-bit.
platform::Image PatternFrame(int width, int height, int k);

// Photographic statistics: smooth low-frequency light and colour (sums of slow waves drifting
// with k), a few soft-edged objects and fine grain (about 3 levels of noise on each channel,
// fresh in every frame, as a camera sensor gives). 24-bit.
platform::Image PhotographicFrame(int width, int height, int k);

// source resampled bilinearly to width x height (either way), 24-bit.
platform::Image ResizeFrame(const platform::Image& source, int width, int height);

} // namespace vodu::testing
