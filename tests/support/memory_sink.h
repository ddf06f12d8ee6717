// A byte sink that keeps what it is given in memory, for tests and fuzzers of the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_sink.h"

namespace vodu::testing {

// Keeps up to limit bytes: the write that would go past it is refused, and so is every write
// after it, as a full device refuses them.
class MemorySink final : public platform::ByteSink {
public:
  explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (refused_ || size > limit_ - bytes.size()) {
      refused_ = true;
      return false;
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;

private:
  std::size_t limit_;
  bool refused_ = false;
};

} // namespace vodu::testing
