// Where an encoder's bytes go. Encoders write into a sink they are given and know nothing of
// files, so tests and fuzzers plug in memory and fault-injecting sinks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::platform {

class ByteSink {
public:
  // Takes all size bytes, appended after the ones before; false when they could not all be
  // taken. After a false the sink stays failed and the encoder stops.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;

protected:
  ~ByteSink() = default;
};

} // namespace vodu::platform
