#include "convert/memory_budget.h"

#include <algorithm>
#include <climits>

#include "mosaic/brick_painter.h"
#include "platform/memory_limit.h"

namespace vodu::convert {

std::uint64_t MosaicBytesInFlight(engine::BrickCount bricks) {
  const std::uint64_t mosaic = std::uint64_t(bricks.wide) * std::uint64_t(bricks.high) *
                               mosaic::BrickSize * mosaic::BrickSize * 4;
  return mosaic * 5 / 2;
}

std::int64_t FootagePixelLimit(std::uint64_t limit) {
  return std::int64_t(std::min<std::uint64_t>(limit / FootageBytesPerPixel, INT64_MAX));
}

std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t memory = platform::MemoryLimit();
  return memory == 0 ? std::uint64_t(1) << 30 : memory / 2;
}

bool MemoryBudget::Acquire(std::uint64_t bytes) {
  if (bytes == 0) return true;
  std::unique_lock lock(mutex_);
  released_.wait(
      lock, [&] { return aborted_ || held_ == 0 || bytes <= limit_ - std::min(held_, limit_); });
  if (aborted_) return false;
  held_ += bytes;
  ++holders_;
  peakHolders_ = std::max(peakHolders_, holders_);
  return true;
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

void MemoryBudget::Abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  released_.notify_all();
}

int MemoryBudget::PeakHolders() const {
  std::lock_guard lock(mutex_);
  return peakHolders_;
}

bool BudgetHold::Set(std::uint64_t bytes) {
  if (bytes == bytes_) return true;
  budget_.Release(bytes_);
  bytes_ = 0;
  if (!budget_.Acquire(bytes)) return false;
  bytes_ = bytes;
  return true;
}

} // namespace vodu::convert
