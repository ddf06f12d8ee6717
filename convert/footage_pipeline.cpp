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

struct Shared {
  Shared(PipelineStages& stages, int depth, std::uint64_t budget)
      : stages(stages), depth(depth), budget(budget) {}

  PipelineStages& stages;
  const int depth;
  const std::uint64_t budget;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<PipelineFrame>> waiting; // read, not yet taken by a worker
  std::map<std::int64_t, std::unique_ptr<PipelineFrame>> done; // worked, by order
  int inFlight = 0;         // admitted and not yet consumed
  std::uint64_t held = 0;   // their bytes
  bool readingEnded = false;
  bool cancelled = false;   // the output failed: everything stops
};

void ReadAll(Shared& shared, const std::atomic<bool>* stop, PipelineResult& result) {
  for (;;) {
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock,
                          [&] { return shared.cancelled || shared.inFlight < shared.depth; });
      if (shared.cancelled) break;
    }
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      result.interrupted = true;
      break;
    }
    auto frame = std::make_unique<PipelineFrame>();
    const media::ReadStep step = shared.stages.Read(*frame, result.readProblem);
    if (step == media::ReadStep::End) break;
    if (step == media::ReadStep::Failed) {
      result.readFailed = true;
      break;
    }
    frame->order = result.admitted;
    const Admission admission = shared.stages.Admit(*frame);
    if (admission == Admission::Drop) continue;
    ++result.admitted;
    // The budget counts the frame from here until it is consumed; a frame always fits when
    // none is in flight, so one larger than the budget still goes through, alone.
    frame->bytes = shared.stages.FrameBytes(*frame);
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] {
        return shared.cancelled || shared.inFlight == 0 ||
               shared.held + frame->bytes <= shared.budget;
      });
      if (shared.cancelled) break;
      ++shared.inFlight;
      shared.held += frame->bytes;
      shared.waiting.push_back(std::move(frame));
    }
    shared.changed.notify_all();
    if (admission == Admission::KeepAndEnd) break;
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.readingEnded = true;
  }
  shared.changed.notify_all();
}

void WorkOn(Shared& shared, const mosaic::ShadeTable& shades) {
  WorkerTools tools(shades);
  for (;;) {
    std::unique_ptr<PipelineFrame> frame;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] {
        return shared.cancelled || !shared.waiting.empty() || shared.readingEnded;
      });
      if (shared.cancelled || shared.waiting.empty()) return;
      frame = std::move(shared.waiting.front());
      shared.waiting.pop_front();
    }
    if (frame->outcome.status != FrameStatus::Failed) shared.stages.Work(*frame, tools);
    // The source pixels are not needed past the worker.
    frame->source.image.Release();
    {
      std::lock_guard lock(shared.mutex);
      const std::int64_t order = frame->order;
      shared.done.emplace(order, std::move(frame));
    }
    shared.changed.notify_all();
  }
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
  switch (tools.renderer.RenderFrame(*rendered, tools.mosaic)) {
  case mosaic::RenderResult::Rendered: return {};
  case mosaic::RenderResult::NoFrame: return "decoded to an empty image";
  case mosaic::RenderResult::TooLarge: return "too large for a mosaic";
  case mosaic::RenderResult::NoMemory: return "not enough memory for its mosaic";
  }
  return "not rendered";
}

PipelineResult RunPipeline(PipelineStages& stages, const mosaic::ShadeTable& shades, int workers,
                           int depth, std::uint64_t memoryBudget,
                           const std::atomic<bool>* stop) {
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

  std::int64_t next = 0;
  for (;;) {
    std::unique_ptr<PipelineFrame> frame;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] {
        return shared.done.count(next) != 0 ||
               (shared.readingEnded && shared.inFlight == 0) || !anyWorker;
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
    shared.changed.notify_all();
    if (!consumed) {
      result.consumeFailed = true;
      break;
    }
    ++next;
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.cancelled = shared.cancelled || !anyWorker;
  }
  shared.changed.notify_all();
  for (std::thread& thread : threads)
    thread.join();
  return result;
}

} // namespace vodu::convert
