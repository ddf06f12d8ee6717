#include "convert/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vodu::convert {
namespace {

// The cgroup v2 memory limit of this process's group, or 0 when there is none or it cannot be
// read ("max" means none).
std::uint64_t ControlGroupLimit() {
  std::ifstream file("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(file >> text) || text == "max") return 0;
  try {
    return std::stoull(text);
  } catch (...) {
    return 0;
  }
}

} // namespace

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory =
      pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
  const std::uint64_t groupLimit = ControlGroupLimit();
  if (groupLimit != 0 && (memory == 0 || groupLimit < memory)) memory = groupLimit;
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
