/*
 * Shares a job's bands between the caller and helper threads through one atomic counter, so a
 * faster thread takes more of them. Run posts the job under lock_, wakes the helpers, works as
 * worker 0 and waits for busy_ to reach zero. Serve sleeps until job_ differs from the number it
 * last saw, so a helper that starts late still finds the job.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace vodu::platform {

WorkerPool::WorkerPool(int helpers) : helpers_(std::max(helpers, 0)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

int WorkerPool::HelpersFor(unsigned processors) { return int(std::clamp(processors, 1u, 8u)) - 1; }

void WorkerPool::Start() {
  started_ = true;
  for (int worker = 1; worker <= helpers_; ++worker) {
    try {
      threads_.emplace_back([this, worker] { Serve(worker); });
    } catch (const std::system_error&) {
      break;
    }
  }
  // busy_ is set from this count, so it must hold only threads that exist, or Run would wait
  // forever.
  helpers_ = int(threads_.size());
}

void WorkerPool::Run(int bands, const std::function<void(int band, int worker)>& work) {
  if (bands <= 0) return;
  if (bands > 1 && !started_) Start();
  if (bands == 1 || helpers_ == 0) {
    for (int band = 0; band < bands; ++band)
      work(band, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_ = &work;
    bands_ = bands;
    nextBand_.store(0);
    busy_ = helpers_;
    ++job_;
  }
  wake_.notify_all();
  TakeBands(0);
  std::unique_lock<std::mutex> guard(lock_);
  // Helpers that got no band report too, so none still reads work_ or bands_ when the next job
  // changes them.
  settled_.wait(guard, [this] { return busy_ == 0; });
  work_ = nullptr;
}

void WorkerPool::TakeBands(int worker) {
  for (int band = nextBand_.fetch_add(1); band < bands_; band = nextBand_.fetch_add(1))
    (*work_)(band, worker);
}

void WorkerPool::Serve(int worker) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return ending_ || job_ != seen; });
    if (ending_) return;
    seen = job_;
    guard.unlock();
    TakeBands(worker);
    guard.lock();
    if (--busy_ == 0) settled_.notify_one();
  }
}

} // namespace vodu::platform
