// What the converter reports about each frame, kept for a test to look at afterwards.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "convert/converter.h"

namespace vodu::testing {

// Records every FrameDone, from any worker. Header-only: a test that uses it links the converter.
class ConvertRecorder final : public convert::ConvertObserver {
public:
  void FrameDone(const convert::FrameOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes.push_back(outcome);
    if (stopAfterFirst != nullptr) stopAfterFirst->store(true);
  }

  std::vector<convert::FrameOutcome> outcomes; // in the order the workers finished them
  std::atomic<bool>* stopAfterFirst = nullptr; // set once the first frame is done

private:
  std::mutex mutex_;
};

} // namespace vodu::testing
