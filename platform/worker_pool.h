// A few threads that share out the parts of one job at a time with the thread that asks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vodu::platform {

// Runs the parts ("bands") of a job on the calling thread and up to helpers() other threads.
// The threads start with the first job that can use them and wait without using processor time
// between jobs; the destructor ends them. Where a thread cannot be started the job runs on the
// threads there are, down to the caller alone. One job at a time, from one thread.
class WorkerPool {
public:
  // helpers: threads besides the caller, at most; 0 runs every job on the caller.
  explicit WorkerPool(int helpers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads besides the caller a job may run on; workers are numbered 0 (the caller) to this.
  int Helpers() const { return helpers_; }

  // Calls work(band, worker) once for every band from 0 to bands - 1, each on one worker, and
  // returns when all have returned. A worker runs one band at a time, so state kept per worker
  // number needs no lock. work must not throw.
  void Run(int bands, const std::function<void(int band, int worker)>& work);

  // The helpers a machine with this many processors is given: all but the caller's, at most 7.
  static int HelpersFor(unsigned processors);

private:
  void Start();
  void Serve(int worker);
  void TakeBands(int worker);

  int helpers_;
  bool started_ = false;
  std::vector<std::thread> threads_;

  std::mutex lock_;
  std::condition_variable wake_;    // a job was posted, or the pool ends
  std::condition_variable settled_; // a helper finished its share of the job
  std::uint64_t job_ = 0;           // counts the jobs posted
  bool ending_ = false;
  int busy_ = 0; // helpers still working on the current job
  const std::function<void(int, int)>* work_ = nullptr;
  int bands_ = 0;
  std::atomic<int> nextBand_{0};
};

} // namespace vodu::platform
