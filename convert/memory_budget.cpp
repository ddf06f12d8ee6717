/*
 * Keeps memory use bounded in two stages. Plain arithmetic first sizes the run: the encoder's
 * threads are fitted beside two frames, the bytes an output holds shrink the frames' budget, and
 * that budget limits the number of workers. While frames are converted, MemoryBudget makes workers
 * wait under one mutex and condition variable until their bytes fit, and each BudgetHold carries
 * one worker's reservation from frame to frame.
 */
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

int EncoderThreadsWithin(std::uint64_t limit, std::uint64_t frameBytes, int most,
                         const std::function<std::uint64_t(int threads)>& encoderBytes) {
  most = std::max(most, 1);
  if (limit == 0) return most;
  // Tested before the subtraction below, which is unsigned and would wrap round to a huge room.
  if (limit < ProgramBytes + 2 * frameBytes) return 0;
  const std::uint64_t room = limit - ProgramBytes - 2 * frameBytes;
  // With a limit of 1 GiB and frames of 200 MiB, room is 1024 - 64 - 400 = 560 MiB and share 480
  // MiB. An encoder of 420 MiB on one thread and 30 MiB for each further one then gets 3 threads.
  const std::uint64_t share = std::max((limit - ProgramBytes) / 2, encoderBytes(1));
  int threads = 0;
  while (threads < most && encoderBytes(threads + 1) <= std::min(room, share))
    ++threads;
  return threads;
}

std::uint64_t FramesBudget(std::uint64_t budget, std::uint64_t limit, std::uint64_t heldBytes) {
  // Half of what is left, as DefaultMemoryBudget takes half of the limit: the other half is for
  // what the workers keep between frames and the pictures the reader keeps for reuse.
  if (limit == 0 || heldBytes == 0) return std::max<std::uint64_t>(budget, 1);
  const std::uint64_t used = ProgramBytes + heldBytes;
  return std::max<std::uint64_t>(std::min(budget, used < limit ? (limit - used) / 2 : 0), 1);
}

int WorkersWithin(int workers, std::uint64_t budget, std::uint64_t frameBytes,
                  std::uint64_t workerBytes) {
  if (frameBytes == 0 || workers <= 1) return std::max(workers, 1);
  return int(
      std::clamp<std::uint64_t>(budget / (frameBytes + workerBytes), 1, std::uint64_t(workers)));
}

bool MemoryBudget::Acquire(std::uint64_t bytes) {
  if (bytes == 0) return true;
  std::unique_lock lock(mutex_);
  // A lone oversized frame can push held_ past limit_, and the min keeps the unsigned difference
  // from wrapping: with a limit of 100 and 150 held, 0 is left and others wait.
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
  // Wakes every waiter, since they want different amounts and the one woken alone might still not
  // fit.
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
  // Released before acquiring, or two workers could each wait for bytes the other holds. Zeroing
  // bytes_ keeps the destructor from releasing them again if Acquire fails.
  budget_.Release(bytes_);
  bytes_ = 0;
  if (!budget_.Acquire(bytes)) return false;
  bytes_ = bytes;
  return true;
}

} // namespace vodu::convert
