#include "convert/footage_pipeline.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vodu::convert {
namespace {

// Each party waits on its own condition, so that a finished frame wakes the consumer alone and
// a new frame one worker, not every thread.
struct Shared {
  Shared(PipelineStages& stages, int depth, std::uint64_t budget)
      : stages(stages), depth(depth), budget(budget) {}

  PipelineStages& stages;
  const int depth;
  const std::uint64_t budget;

  std::mutex mutex;
  std::condition_variable roomForReading; // the reader: a frame was consumed, or cancelled
  std::condition_variable workWaiting;    // the workers: a frame was read, or reading ended
  std::condition_variable frameWorked;    // the consumer: a frame was worked, or reading ended
  std::deque<std::unique_ptr<PipelineFrame>> waiting;          // read, not taken by a worker
  std::map<std::int64_t, std::unique_ptr<PipelineFrame>> done; // worked, by order
  // Source images the workers are done with, handed back to the reader so that it decodes into
  // memory already mapped instead of a new allocation for every frame.
  std::vector<platform::Image> spareImages;
  int inFlight = 0;       // admitted and not yet consumed
  std::uint64_t held = 0; // their bytes
  bool readingEnded = false;
  bool cancelled = false; // the output failed: everything stops

  void EndReading() {
    {
      std::lock_guard lock(mutex);
      readingEnded = true;
    }
    workWaiting.notify_all();
    frameWorked.notify_all();
  }
};

void ReadAll(Shared& shared, const std::atomic<bool>* stop, PipelineResult& result) {
  for (;;) {
    auto frame = std::make_unique<PipelineFrame>();
    {
      std::unique_lock lock(shared.mutex);
      shared.roomForReading.wait(
          lock, [&] { return shared.cancelled || shared.inFlight < shared.depth; });
      if (shared.cancelled) break;
      if (!shared.spareImages.empty()) {
        frame->source.image = std::move(shared.spareImages.back());
        shared.spareImages.pop_back();
      }
    }
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      result.interrupted = true;
      break;
    }
    const media::ReadStep step = shared.stages.Read(*frame, result.readProblem);
    if (step == media::ReadStep::End) break;
    if (step == media::ReadStep::Failed) {
      result.readFailed = true;
      break;
    }
    frame->order = result.admitted;
    const Admission admission = shared.stages.Admit(*frame);
    if (admission == Admission::Drop) {
      std::lock_guard lock(shared.mutex);
      shared.spareImages.push_back(std::move(frame->source.image));
      continue;
    }
    ++result.admitted;
    // The budget counts the frame from here until it is consumed; a frame always fits when
    // none is in flight, so one larger than the budget still goes through, alone.
    frame->bytes = shared.stages.FrameBytes(*frame);
    {
      std::unique_lock lock(shared.mutex);
      shared.roomForReading.wait(lock, [&] {
        return shared.cancelled || shared.inFlight == 0 ||
               shared.held + frame->bytes <= shared.budget;
      });
      if (shared.cancelled) break;
      ++shared.inFlight;
      shared.held += frame->bytes;
      shared.waiting.push_back(std::move(frame));
    }
    shared.workWaiting.notify_one();
    if (admission == Admission::KeepAndEnd) break;
  }
  shared.EndReading();
}

void WorkOn(Shared& shared, const mosaic::ShadeTable& shades) {
  WorkerTools tools(shades);
  for (;;) {
    std::unique_ptr<PipelineFrame> frame;
    {
      std::unique_lock lock(shared.mutex);
      shared.workWaiting.wait(
          lock, [&] { return shared.cancelled || !shared.waiting.empty() || shared.readingEnded; });
      if (shared.cancelled || shared.waiting.empty()) break;
      frame = std::move(shared.waiting.front());
      shared.waiting.pop_front();
    }
    if (frame->outcome.status != FrameStatus::Failed) shared.stages.Work(*frame, tools);
    {
      std::lock_guard lock(shared.mutex);
      // The source pixels are not needed past the worker; the reader reuses their memory.
      if (!frame->source.image.Empty())
        shared.spareImages.push_back(std::move(frame->source.image));
      const std::int64_t order = frame->order;
      shared.done.emplace(order, std::move(frame));
    }
    shared.frameWorked.notify_one();
  }
  shared.stages.WorkerDone(tools);
}

} // namespace

std::string RenderToBricks(const platform::Image& source, BrickCount bricks, WorkerTools& tools) {
  const platform::Image* rendered = &source;
  if (source.Width() != bricks.wide || source.Height() != bricks.high) {
    if (!ResampleToBricks(source, bricks, tools.scaler, tools.bricks))
      return "not enough memory to reduce the frame to " + std::to_string(bricks.wide) + " x " +
             std::to_string(bricks.high) + " bricks";
    rendered = &tools.bricks;
  }
  const mosaic::RenderResult result = tools.renderer.RenderFrame(*rendered, tools.mosaic);
  return result == mosaic::RenderResult::Rendered ? std::string() : mosaic::Describe(result);
}

PipelineResult RunPipeline(PipelineStages& stages, const mosaic::ShadeTable& shades, int workers,
                           int depth, std::uint64_t memoryBudget, const std::atomic<bool>* stop) {
  PipelineResult result;
  Shared shared(stages, std::max(1, depth), memoryBudget);
  std::vector<std::thread> threads;
  const int count = std::max(1, workers);
  threads.reserve(std::size_t(count) + 1);
  try {
    threads.emplace_back([&] { ReadAll(shared, stop, result); });
  } catch (const std::system_error&) {
    result.readFailed = true;
    result.readProblem = "no thread could be started";
    return result;
  }
  for (int k = 0; k < count; ++k) {
    try {
      threads.emplace_back([&] { WorkOn(shared, shades); });
    } catch (const std::system_error&) {
      break;
    }
  }
  const bool anyWorker = threads.size() > 1;

  for (std::int64_t next = 0; anyWorker; ++next) {
    std::unique_ptr<PipelineFrame> frame;
    {
      std::unique_lock lock(shared.mutex);
      shared.frameWorked.wait(lock, [&] {
        return shared.done.count(next) != 0 || (shared.readingEnded && shared.inFlight == 0);
      });
      auto found = shared.done.find(next);
      if (found == shared.done.end()) break;
      frame = std::move(found->second);
      shared.done.erase(found);
    }
    const std::uint64_t bytes = frame->bytes;
    const bool consumed = stages.Consume(*frame);
    frame.reset();
    {
      std::lock_guard lock(shared.mutex);
      --shared.inFlight;
      shared.held -= bytes;
      if (!consumed) shared.cancelled = true;
    }
    shared.roomForReading.notify_one();
    if (!consumed) {
      result.consumeFailed = true;
      break;
    }
  }
  {
    std::lock_guard lock(shared.mutex);
    // Without a worker nothing would ever be worked: the reader must stop too.
    shared.cancelled = shared.cancelled || !anyWorker;
  }
  shared.roomForReading.notify_all();
  shared.workWaiting.notify_all();
  for (std::thread& thread : threads)
    thread.join();
  return result;
}

} // namespace vodu::convert
