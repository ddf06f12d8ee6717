#include "convert/pipeline.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/ordered_queue.h"
#include "convert/palette_step.h"

namespace vodu::convert {
namespace {

using FramePtr = std::unique_ptr<PipelineFrame>;

// Everything the threads of one pass share.
struct Pass {
  Pass(FrameSource& source, Output& output, const PipelineSettings& settings,
       ConvertObserver& observer)
      : source(source), output(output), settings(settings), observer(observer),
        budget(settings.memoryBudget), queue(std::max(1, settings.depth)) {}

  FrameSource& source;
  Output& output;
  const PipelineSettings& settings;
  ConvertObserver& observer;
  MemoryBudget budget;
  OrderedQueue<FramePtr> queue;

  std::mutex mutex; // guards the members below
  // Source pictures the workers are done with, handed back to the reader so that it decodes
  // into memory already mapped instead of a new allocation for every frame.
  std::vector<platform::Image> spares;
  ConvertSummary counts;
  std::string threadProblem; // the first failure that ended a thread

  bool Stopped() const {
    return settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed);
  }

  // Ends the pass on every thread: nothing is read, worked or taken any more.
  void Abort() {
    queue.Abort();
    budget.Abort();
    if (settings.palette != nullptr) settings.palette->Abort();
  }

  // A thread ended on an exception: the pass ends and the problem is told once.
  void Fail(const std::exception_ptr& error) {
    std::string problem = "not enough memory";
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
      problem = e.what();
    } catch (...) {
      problem = "an unexpected failure";
    }
    {
      std::lock_guard lock(mutex);
      if (threadProblem.empty()) threadProblem = std::move(problem);
    }
    Abort();
  }

  // Counts frame's outcome and tells it.
  void Tell(const FrameOutcome& outcome) {
    {
      std::lock_guard lock(mutex);
      switch (outcome.status) {
      case FrameStatus::Converted: ++counts.converted; break;
      case FrameStatus::ConvertedDamaged: ++counts.converted, ++counts.damaged; break;
      case FrameStatus::Failed: ++counts.failed; break;
      case FrameStatus::Kept: ++counts.kept; break;
      }
    }
    observer.FrameDone(outcome);
  }

  void GiveBack(platform::Image&& image) {
    if (image.Empty()) return;
    std::lock_guard lock(mutex);
    spares.push_back(std::move(image));
  }
};

void Read(Pass& pass, PipelineResult& result) {
  for (;;) {
    auto frame = std::make_unique<PipelineFrame>();
    {
      std::lock_guard lock(pass.mutex);
      if (!pass.spares.empty()) {
        frame->source.image = std::move(pass.spares.back());
        pass.spares.pop_back();
      }
    }
    if (pass.Stopped()) {
      result.counts.interrupted = true;
      break;
    }
    const media::ReadStep step = pass.source.Next(*frame, result.readProblem);
    if (step == media::ReadStep::End) break;
    if (step == media::ReadStep::Failed) {
      result.readFailed = true;
      break;
    }
    const Admission admission = pass.output.Admit(*frame);
    if (admission == Admission::Drop) {
      pass.GiveBack(std::move(frame->source.image));
      continue;
    }
    // The budget counts the frame from here until it is taken; a frame always fits when none
    // is in flight, so one larger than the budget still goes through, alone.
    const std::uint64_t bytes = pass.source.BytesInFlight(*frame);
    frame->bytes = bytes;
    if (!pass.budget.Acquire(bytes)) break;
    if (!pass.queue.Push(std::move(frame))) {
      pass.budget.Release(bytes);
      break;
    }
    if (admission == Admission::KeepAndEnd || pass.source.AtEnd()) break;
  }
  pass.queue.Close();
}

void Work(Pass& pass, PipelineFrame& frame, WorkerTools& tools) {
  if (frame.outcome.status == FrameStatus::Failed) return;
  if (const std::optional<BrickCount> bricks = pass.source.BricksBeforeReading(frame);
      bricks && pass.output.AlreadyMade(frame, *bricks)) {
    frame.outcome.status = FrameStatus::Kept;
    return;
  }
  pass.source.Render(frame, tools);
  if (frame.outcome.status != FrameStatus::Failed) pass.output.Prepare(frame, tools);
}

void WorkOn(Pass& pass, WorkerTools& tools) {
  tools.palette = pass.settings.palette;
  tools.captureOnly = pass.output.PaintsFromGrid();
  while (std::optional<OrderedQueue<FramePtr>::Claimed> claimed = pass.queue.Claim()) {
    PipelineFrame& frame = *claimed->item;
    frame.order = claimed->order;
    // Once a stop is asked for, frames already read are not started.
    frame.skipped = pass.Stopped();
    if (!frame.skipped) Work(pass, frame, tools);
    if (tools.palette != nullptr) tools.palette->Done(frame.order);
    if (!frame.skipped && pass.output.FinalOnWorker()) pass.Tell(frame.outcome);
    // The source pixels are not needed past the worker; the reader reuses their memory.
    pass.GiveBack(std::move(frame.source.image));
    pass.queue.Finish(claimed->order, std::move(claimed->item));
  }
}

// The paint tables every worker of a pass shares, built by the first worker that asks while
// the others are still being started (building them takes about as long as starting them all).
class SharedTables {
public:
  explicit SharedTables(const mosaic::ShadeTable& shades) : shades_(shades) {}

  // Throws std::bad_alloc when memory runs out; the next worker then tries again.
  std::shared_ptr<const mosaic::PaintTables> Get() {
    std::call_once(built_, [this] { tables_ = mosaic::MakePaintTables(shades_); });
    return tables_;
  }

private:
  const mosaic::ShadeTable& shades_;
  std::once_flag built_;
  std::shared_ptr<const mosaic::PaintTables> tables_;
};

// A worker's thread. However its work ends, the output hears that it is done (workers still
// sharing bands with it wait for that).
void Worker(Pass& pass, SharedTables& tables) {
  std::unique_ptr<WorkerTools> tools;
  try {
    tools = std::make_unique<WorkerTools>(tables.Get(), pass.budget);
    tools->noneLeft = [&pass] { return pass.queue.Drained(); };
    WorkOn(pass, *tools);
  } catch (...) {
    pass.Fail(std::current_exception());
  }
  try {
    if (!tools) {
      pass.output.Forget(1);
      return;
    }
    tools->slots.brick.Release();
    tools->slots.source.Release();
    tools->hold.Set(0);
    pass.output.WorkerDone(*tools);
  } catch (...) {
    pass.Fail(std::current_exception());
  }
}

// The calling thread: frames to the output in reading order.
void Take(Pass& pass, PipelineResult& result) {
  // After a stop a frame not started can come before one a worker had started: from the first
  // frame skipped on, none is taken, so that what a stopped run keeps has no gap.
  bool skipping = false;
  while (std::optional<FramePtr> item = pass.queue.Pop()) {
    PipelineFrame& frame = **item;
    bool taken = true;
    skipping = skipping || frame.skipped;
    if (!skipping && !pass.output.FinalOnWorker()) {
      const FrameStatus status = frame.outcome.status;
      if (status != FrameStatus::Failed && status != FrameStatus::Kept)
        taken = pass.output.Take(frame);
      if (taken) pass.Tell(frame.outcome);
    }
    pass.budget.Release(frame.bytes);
    item->reset();
    if (!taken) {
      result.takeFailed = true;
      pass.Abort();
      return;
    }
  }
}

// A thread's body, whose exceptions end the pass instead of the process.
template <typename Body> auto Guarded(Pass& pass, Body body) {
  return [&pass, body] {
    try {
      body();
    } catch (...) {
      pass.Fail(std::current_exception());
    }
  };
}

} // namespace

PipelineResult RunPipeline(FrameSource& source, Output& output, const mosaic::ShadeTable& shades,
                           const PipelineSettings& settings, ConvertObserver& observer) {
  PipelineResult result;
  Pass pass(source, output, settings, observer);
  const int workers = std::max(1, settings.workers);
  SharedTables tables(shades);
  output.Expect(workers);

  std::vector<std::thread> threads;
  threads.reserve(std::size_t(workers) + 1);
  // Every thread started is joined, however the pass ends; a thread still waiting for work or
  // room is told first that none will come.
  struct JoinAll {
    Pass& pass;
    std::vector<std::thread>& threads;
    void Join() {
      pass.Abort();
      for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    }
    ~JoinAll() { Join(); }
  } joinAll{pass, threads};

  try {
    threads.emplace_back(Guarded(pass, [&] { Read(pass, result); }));
  } catch (const std::system_error&) {
    output.Forget(workers);
    result.readFailed = true;
    result.readProblem = "no thread could be started";
    return result;
  }
  int started = 0;
  for (; started < workers; ++started) {
    try {
      threads.emplace_back([&] { Worker(pass, tables); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (started < workers) output.Forget(workers - started);
  if (started == 0) {
    pass.Abort(); // without a worker nothing would ever be worked
  } else {
    try {
      Take(pass, result);
    } catch (...) {
      pass.Fail(std::current_exception());
    }
  }
  joinAll.Join();

  std::lock_guard lock(pass.mutex);
  const bool interrupted = result.counts.interrupted;
  result.counts = pass.counts;
  result.counts.interrupted = interrupted;
  result.counts.workers = started;
  result.counts.peakInFlight = pass.budget.PeakHolders();
  if (!pass.threadProblem.empty()) {
    result.threadFailed = true;
    result.threadProblem = pass.threadProblem;
  }
  return result;
}

void FailFrame(FrameOutcome& outcome, std::string fileName, std::string reason) {
  outcome.status = FrameStatus::Failed;
  outcome.fileName = std::move(fileName);
  outcome.reason = std::move(reason);
}

} // namespace vodu::convert
