#include "convert/gif_timing.h"

#include <algorithm>
#include <cmath>

#include "media/gif_writer.h"

namespace vodu::convert {
namespace {

// How much faster than the cap the input must come to be thinned: 15.1 frames a second is
// over a cap of 15, 15.01 is not.
constexpr double Margin = 1e-3;
constexpr double Epsilon = 1e-6; // seconds: times closer than this are the same

std::int64_t Ticks(double seconds) { return std::llround(seconds * media::GifTicksPerSecond); }

} // namespace

std::optional<std::int64_t> GifTiming::Admit(double seconds, double endSeconds) {
  if (!first_) {
    first_ = seconds;
    recent_.assign(1, 0.0);
    return 0;
  }
  const double since = seconds - *first_;
  if (!(since > recent_.back())) return std::nullopt;
  recent_.push_back(since);
  if (recent_.size() > Window + 1) recent_.pop_front();
  double shown = since;
  if (cap_ > 0) {
    const double slot = 1 / cap_;
    const double average = (recent_.back() - recent_.front()) / double(recent_.size() - 1);
    if (average < slot * (1 - Margin)) {
      // The grid starts where the last frame kept shows; each slot keeps the frame nearest it.
      if (!gridStart_) {
        gridStart_ = lastShown_;
        lastSlot_ = 0;
      }
      const std::int64_t at = std::llround((since - *gridStart_) * cap_);
      shown = *gridStart_ + double(at) * slot;
      if (at <= lastSlot_ || shown >= endSeconds - *first_ - Epsilon) return std::nullopt;
      lastSlot_ = at;
    } else {
      gridStart_.reset();
    }
  }
  lastShown_ = std::max(shown, lastShown_);
  lastTicks_ = std::max(Ticks(lastShown_), lastTicks_ + 1);
  return lastTicks_;
}

std::int64_t GifTiming::End(double endSeconds) const {
  const std::int64_t least =
      lastTicks_ + (gridStart_ ? std::max<std::int64_t>(1, Ticks(1 / cap_)) : 1);
  return std::max(Ticks(endSeconds - first_.value_or(endSeconds)), least);
}

} // namespace vodu::convert
