// Which frames of footage a GIF keeps under its rate cap, and when each shows. GIF delays are
// whole hundredths of a second, so 15 frames a second is 7, 7 and 6 hundredths, never exactly
// 1/15 s: frames are dropped only when the input comes faster than the cap on average (over its
// last second or so of frames at the cap), never for times that jitter around it. While frames
// are dropped, the kept ones show on an even grid of 1/cap s: each point of the grid takes the
// frame nearest it that still shows there, so a frame shows at most half a slot before its own
// time and never after its own end. Otherwise each shows at its own time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace vodu::convert {

class GifTiming {
public:
  // cap: frames a second at most; 0 or less keeps every frame.
  explicit GifTiming(double cap) : cap_(cap) {}

  // The frame read at seconds, showing until endSeconds (the input's clock, increasing): its
  // time in the GIF, in hundredths of a second from the first frame, each after the last;
  // nullopt when it is dropped (as is a frame not after the one before it).
  std::optional<std::int64_t> Admit(double seconds, double endSeconds);

  // When the GIF ends, in its hundredths, for footage ending at endSeconds of the input's
  // clock: at least a hundredth after the last frame kept, a whole slot while frames are
  // dropped.
  std::int64_t End(double endSeconds) const;

  // For another pass from the input's start.
  void Restart() { *this = GifTiming(cap_); }

private:
  static constexpr int Window = 15; // intervals the average rate is taken over

  double cap_;
  std::optional<double> first_;     // the first frame's time, seconds of the input's clock
  std::deque<double> recent_;       // the last Window + 1 frames read, seconds since the first
  std::optional<double> gridStart_; // while frames are dropped: where the grid's slot 0 is
  std::int64_t lastSlot_ = 0;       // the grid's slot of the last frame kept
  double lastShown_ = 0;            // when the last frame kept shows, seconds since the first
  std::int64_t lastTicks_ = 0;      // the same in the GIF's hundredths
};

} // namespace vodu::convert
