#include "app/pacing.h"

#include <cmath>

#include "platform/text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vodu::app {
namespace {

// Tells the core that this is a spin loop, so it saves power and leaves the sibling thread room.
inline void SpinHint() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

} // namespace

float FramePeriodFor(int rate) { return float(1000.0 / double(rate)); }

// nearbyint rounds in the current mode, which is to nearest with ties to even.
int WaitThresholdFor(float framePeriod) { return int(std::nearbyint(framePeriod)); }

void WaitOutFrame(platform::TickSource& ticks, std::uint32_t frameStartTick, int waitThreshold) {
  for (;;) {
    const std::int32_t elapsed = std::int32_t(ticks.Now() - frameStartTick);
    if (elapsed >= waitThreshold) return;
    SpinHint();
  }
}

float MsPerPassFor(std::uint32_t elapsedMs, std::int32_t passes) {
  return float(double(elapsedMs) * (1.0 / double(passes)));
}

float AchievedRateFor(float msPerPass) { return float(1000.0 / double(msPerPass)); }

std::string RateReportText(std::uint32_t elapsedMs, std::int32_t passes) {
  return "Frames:" + platform::FixedText(AchievedRateFor(MsPerPassFor(elapsedMs, passes)), 1);
}

} // namespace vodu::app
