// Frame pacing and the achieved-rate report of a playback run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace vodu::app {

// Milliseconds per frame for a rate of 1..25 frames per second: 1000 / rate formed in double
// precision and stored in single precision (333.33334 for 3).
float FramePeriodFor(int rate);

// The whole milliseconds a frame is held: the period rounded to nearest, halves to the even
// neighbour (62.5 gives 62, not 63).
int WaitThresholdFor(float framePeriod);

// Busy-waits until waitThreshold milliseconds have passed since frameStartTick, reading the counter
// at least once and pausing the core between readings; never sleeps or handles events. The
// difference is taken modulo 2^32 as a signed number, so a counter that wraps is no fault.
void WaitOutFrame(platform::TickSource& ticks, std::uint32_t frameStartTick, int waitThreshold);

// Average pass length in milliseconds: elapsed * (1 / passes), formed in double precision and
// stored in single precision. passes counts the final pass that found no frame, so it is >= 1.
float MsPerPassFor(std::uint32_t elapsedMs, std::int32_t passes);

// Passes per second, 1000 / msPerPass in double precision, stored in single precision; positive
// infinity when msPerPass is 0.
float AchievedRateFor(float msPerPass);

// The label after a run: "Frames:" followed directly by the achieved rate with one decimal, or
// by "+Infinity". elapsedMs is the run's length taken modulo 2^32.
std::string RateReportText(std::uint32_t elapsedMs, std::int32_t passes);

} // namespace vodu::app
