// The worker pool: every band of every job runs once, on a worker that runs nothing else
// meanwhile, and the job is over when Run returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace vodu::platform {
namespace {

TEST(WorkerPool, EveryBandOnceOnAWorkerOfItsOwn) {
  for (const int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    WorkerPool pool(helpers);
    for (const int bands : {0, 1, 2, 3, 64}) {
      SCOPED_TRACE(bands);
      for (int job = 0; job < 20; ++job) {
        std::vector<std::atomic<int>> runs(std::size_t(bands) + 1);
        std::vector<std::atomic<int>> busy(std::size_t(pool.Helpers()) + 1);
        std::atomic<bool> overlapped{false}, outOfRange{false};
        pool.Run(bands, [&](int band, int worker) {
          if (worker < 0 || worker > pool.Helpers() || band < 0 || band >= bands) {
            outOfRange = true;
            return;
          }
          if (busy[std::size_t(worker)].exchange(1) != 0) overlapped = true;
          ++runs[std::size_t(band)];
          std::this_thread::yield();
          busy[std::size_t(worker)] = 0;
        });
        EXPECT_FALSE(outOfRange);
        EXPECT_FALSE(overlapped);
        for (int band = 0; band < bands; ++band)
          ASSERT_EQ(runs[std::size_t(band)].load(), 1) << "band " << band << ", job " << job;
      }
    }
  }
}

// With helpers to spare, a job of long bands is shared out: more than one worker takes part.
TEST(WorkerPool, LongBandsAreShared) {
  WorkerPool pool(3);
  ASSERT_EQ(pool.Helpers(), 3);
  std::vector<std::atomic<int>> bandsOf(4);
  pool.Run(8, [&](int, int worker) {
    ++bandsOf[std::size_t(worker)];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  int workers = 0;
  for (const auto& count : bandsOf)
    workers += count.load() > 0;
  EXPECT_GT(workers, 1);
}

TEST(WorkerPool, HelpersForAMachine) {
  EXPECT_EQ(WorkerPool::HelpersFor(0), 0);
  EXPECT_EQ(WorkerPool::HelpersFor(1), 0);
  EXPECT_EQ(WorkerPool::HelpersFor(4), 3);
  EXPECT_EQ(WorkerPool::HelpersFor(15), 7);
}

} // namespace
} // namespace vodu::platform
