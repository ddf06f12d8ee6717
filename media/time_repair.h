// Keeps one stream's times fit for a muxer, whatever the input says: increasing, and no step
// from one time to the next, and no duration, longer than MaxStepSeconds (or than the
// containers' 31-bit sample durations allow in the stream's time base). Damaged timing (times
// going back, a jump of hours ahead, a frame said to show for days) is re-anchored: the damaged
// time moves to where the last one ended, and the times after it keep their spacing from it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "media/av_support.h"

namespace vodu::media {

// Where a movie's timing was repaired, gathered from the threads that write its streams.
class TimingRepairs {
public:
  static constexpr std::size_t MaxKept = 20; // places kept; the rest are only counted

  void Add(double seconds);
  std::int64_t Count() const;
  std::vector<double> Places() const; // seconds from the stream's start, in the order met

private:
  mutable std::mutex mutex_;
  std::int64_t count_ = 0;
  std::vector<double> places_;
};

class TimeRepair {
public:
  static constexpr double MaxStepSeconds = 3600;

  // timeBase: of the times given; period: what one frame or packet lasts when it does not say,
  // in ticks (at least 1 is taken).
  TimeRepair(AVRational timeBase, std::int64_t period, TimingRepairs* repairs);

  // time and duration (0: untold) in ticks, changed where they are damaged; a damaged place is
  // added to the repairs. A time at most one period back from the last (reordered or equal
  // times) moves one tick after it without being told. Returns the shift applied to time, for
  // the times that go with it (a packet's presentation time beside its decoding time).
  std::int64_t Repair(std::int64_t& time, std::int64_t& duration);

private:
  AVRational timeBase_;
  std::int64_t period_;
  std::int64_t maxStep_; // ticks
  TimingRepairs* repairs_;
  std::int64_t offset_ = 0; // added to every time since the last re-anchoring
  std::int64_t first_ = AV_NOPTS_VALUE;
  std::int64_t last_ = AV_NOPTS_VALUE;
  std::int64_t lastEnd_ = 0;
};

} // namespace vodu::media
