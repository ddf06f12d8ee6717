#include "platform/clock.h"

#include <ctime>

namespace vodu::platform {

std::uint32_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
  return std::uint32_t(ms); // keeps the low 32 bits: wraps modulo 2^32
}

} // namespace vodu::platform
