#include "convert/memory_budget.h"

#include <algorithm>

#include "convert/memory_limit.h"

namespace vodu::convert {
std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t memory = MemoryLimit();
  return memory == 0 ? std::uint64_t(1) << 30 : memory / 2;
}

void MemoryBudget::Acquire(std::uint64_t bytes) {
  if (bytes == 0) return;
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return held_ == 0 || bytes <= limit_ - std::min(held_, limit_); });
  held_ += bytes;
  ++holders_;
  peakHolders_ = std::max(peakHolders_, holders_);
}

void MemoryBudget::Release(std::uint64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    --holders_;
  }
  released_.notify_all();
}

int MemoryBudget::PeakHolders() const {
  std::lock_guard lock(mutex_);
  return peakHolders_;
}

void BudgetHold::Set(std::uint64_t bytes) {
  if (bytes == bytes_) return;
  budget_.Release(bytes_);
  bytes_ = 0;
  budget_.Acquire(bytes);
  bytes_ = bytes;
}

} // namespace vodu::convert
