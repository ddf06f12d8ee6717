#include "media/time_repair.h"

#include <algorithm>

namespace vodu::media {

void TimingRepairs::Add(double seconds) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (places_.size() < MaxKept) places_.push_back(seconds);
}

std::int64_t TimingRepairs::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<double> TimingRepairs::Places() const {
  std::lock_guard lock(mutex_);
  return places_;
}

namespace {

// The longest step in ticks of timeBase: MaxStepSeconds, or less where mov's sample durations
// (31 bits, in a time scale the muxer raises to at least 10,000 ticks a second) would not hold
// it; a quarter of their range is left for the muxer's own rounding.
std::int64_t MaxStep(AVRational timeBase) {
  const double ticksPerSecond = double(timeBase.den) / std::max(1, timeBase.num);
  const double scale = std::max(ticksPerSecond, 16384.0);
  const double seconds = std::min(TimeRepair::MaxStepSeconds, double(1 << 30) / scale);
  return std::max<std::int64_t>(1, std::int64_t(seconds * ticksPerSecond));
}

} // namespace

TimeRepair::TimeRepair(AVRational timeBase, std::int64_t period, TimingRepairs* repairs)
    : timeBase_(timeBase), maxStep_(MaxStep(timeBase)), repairs_(repairs) {
  period_ = std::clamp<std::int64_t>(period, 1, maxStep_);
}

std::int64_t TimeRepair::Repair(std::int64_t& time, std::int64_t& duration) {
  bool damaged = false;
  if (duration < 0 || duration > maxStep_) {
    duration = period_;
    damaged = true;
  }
  // Wide enough that no time a damaged file holds overflows on the way.
  using Wide = __int128;
  Wide t = Wide(time) + offset_;
  if (last_ != AV_NOPTS_VALUE) {
    if (t <= last_ && last_ - t <= period_) {
      t = Wide(last_) + 1;
    } else if (t <= last_ || t - last_ > maxStep_) {
      offset_ = std::int64_t(Wide(offset_) + (lastEnd_ - t));
      t = lastEnd_;
      damaged = true;
    }
  }
  const auto repaired = std::int64_t(t);
  if (first_ == AV_NOPTS_VALUE) first_ = repaired;
  if (damaged && repairs_ != nullptr)
    repairs_->Add(double(Wide(repaired) - first_) * av_q2d(timeBase_));
  last_ = repaired;
  const Wide end = t + (duration > 0 ? duration : period_);
  lastEnd_ = std::int64_t(std::min<Wide>(end, INT64_MAX));
  const Wide shift = t - time;
  time = repaired;
  return std::int64_t(shift);
}

} // namespace vodu::media
