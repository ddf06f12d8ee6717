// A tick counter for tests: every reading moves it on by a fixed step, so a run's timing (and
// its rate report) is known in advance.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace vodu::testing {

class SteppingTicks final : public platform::TickSource {
public:
  SteppingTicks(std::uint32_t start, std::uint32_t step) : now_(start), step_(step) {}

  // Returns the current reading, then moves on by step; onReading, when set, first sees the
  // reading's ordinal (from 0), so a test can act at a chosen moment of a run.
  std::uint32_t Now() override {
    if (onReading) onReading(reads_);
    ++reads_;
    const std::uint32_t reading = now_;
    now_ += step_;
    return reading;
  }
  int Reads() const { return reads_; }

  std::function<void(int)> onReading;

private:
  std::uint32_t now_;
  std::uint32_t step_;
  int reads_ = 0;
};

} // namespace vodu::testing
