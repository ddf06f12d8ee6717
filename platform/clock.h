// The millisecond tick counter.
#pragma once

#include <cstdint>

namespace vodu::platform {

// Milliseconds since an arbitrary origin (the monotonic clock), as a 32-bit count that wraps
// modulo 2^32. Differences of two readings are taken modulo 2^32.
std::uint32_t TickCount();

// Something that gives tick readings; the playback takes one so that tests can drive time.
class TickSource {
public:
  virtual ~TickSource() = default;
  virtual std::uint32_t Now() = 0;
};

// The real counter.
class SystemTicks final : public TickSource {
public:
  std::uint32_t Now() override { return TickCount(); }
};

} // namespace vodu::platform
