// The converter's pipeline on stand-in stages: whatever fails where, the frames taken are taken
// in reading order, the outcome is the one the failure calls for, and every thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert/pipeline.h"
#include "tests/support/shade_fixture.h"

namespace vodu::convert {
namespace {

constexpr int None = -1;

struct Faults {
  int frames = 12;          // frames the source holds
  int readFailsAt = None;   // Next fails instead of giving this frame
  int renderFailsAt = None; // the worker fails this frame
  int takeRefusesAt = None; // the output refuses this frame
  int droppedEvery = 0;     // Admit drops each frame whose index is a multiple (0: none)
  int stopAfter = None;     // a stop is asked for once this frame is done
  int throwAt = None;       // the worker throws std::bad_alloc on this frame
  std::uint64_t frameBytes = 100;
};

class FakeSource final : public FrameSource {
public:
  explicit FakeSource(const Faults& faults) : faults_(faults) { facts_.expected = faults.frames; }
  const SourceFacts& Facts() const override { return facts_; }
  void SetBricks(BrickCount) override {}
  media::ReadStep Next(PipelineFrame& frame, std::string& problem) override {
    if (next_ == faults_.readFailsAt) {
      problem = "damaged beyond reading";
      return media::ReadStep::Failed;
    }
    if (next_ >= faults_.frames) return media::ReadStep::End;
    frame.source.index = next_;
    frame.source.time = next_;
    frame.outcome.frameNumber = next_++;
    return media::ReadStep::Frame;
  }
  std::uint64_t BytesInFlight(const PipelineFrame&) const override { return faults_.frameBytes; }
  std::optional<BrickCount> BricksBeforeReading(const PipelineFrame&) const override {
    return BrickCount{1, 1};
  }
  void Render(PipelineFrame& frame, WorkerTools&) const override {
    const int n = frame.outcome.frameNumber;
    if (n == faults_.throwAt) throw std::bad_alloc();
    if (n == faults_.renderFailsAt) FailFrame(frame.outcome, "in.mp4", "cannot be rendered");
  }
  bool Restart(std::string&) override { return true; }

private:
  const Faults& faults_;
  SourceFacts facts_;
  int next_ = 0;
};

class FakeOutput final : public Output {
public:
  explicit FakeOutput(const Faults& faults) : faults_(faults) {}
  Admission Admit(PipelineFrame& frame) override {
    const int n = frame.outcome.frameNumber;
    return faults_.droppedEvery > 0 && n % faults_.droppedEvery == 0 ? Admission::Drop
                                                                     : Admission::Keep;
  }
  void Prepare(PipelineFrame&, WorkerTools&) override {}
  bool Take(PipelineFrame& frame) override {
    if (frame.outcome.frameNumber == faults_.takeRefusesAt) return false;
    taken.push_back(frame.outcome.frameNumber); // the calling thread alone
    return true;
  }
  std::string Problem() const override { return "the disk is full"; }
  void WorkerDone(WorkerTools&) override { ++workersDone; }
  std::vector<int> taken;
  std::atomic<int> workersDone{0}; // every worker ends through here, whatever befell it

private:
  const Faults& faults_;
};

class StoppingObserver final : public ConvertObserver {
public:
  StoppingObserver(int stopAfter, std::atomic<bool>& stop) : stopAfter_(stopAfter), stop_(stop) {}
  void FrameDone(const FrameOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    told.push_back(outcome);
    if (outcome.frameNumber == stopAfter_) stop_ = true;
  }
  std::vector<FrameOutcome> told;

private:
  std::mutex mutex_;
  const int stopAfter_;
  std::atomic<bool>& stop_;
};

struct Row {
  const char* name;
  Faults faults;
  int workers;
  std::uint64_t budget;
  std::vector<int> taken; // exactly, in order; for a stop, the frames up to the stop's frame
  const char* outcome;    // "done", "read failed", "take failed", "interrupted", "thread failed"
  int failed = 0;
};

std::vector<int> Range(int first, int end, int dropEvery = 0, int skip = None) {
  std::vector<int> frames;
  for (int n = first; n < end; ++n)
    if (!(dropEvery > 0 && n % dropEvery == 0) && n != skip) frames.push_back(n);
  return frames;
}

class PipelineTable : public ::testing::TestWithParam<Row> {};

TEST_P(PipelineTable, TakesFramesInOrderAndEndsAsTheFaultSays) {
  const Row& row = GetParam();
  FakeSource source(row.faults);
  FakeOutput output(row.faults);
  std::atomic<bool> stop{false};
  StoppingObserver observer(row.faults.stopAfter, stop);
  PipelineSettings settings;
  settings.workers = row.workers;
  settings.depth = 2 * row.workers + 2;
  settings.memoryBudget = row.budget;
  settings.stop = &stop;
  const PipelineResult result =
      RunPipeline(source, output, testing::TemplateShades(), settings, observer);

  std::string outcome = "done";
  if (result.threadFailed)
    outcome = "thread failed";
  else if (result.readFailed)
    outcome = "read failed";
  else if (result.takeFailed)
    outcome = "take failed";
  else if (result.counts.interrupted)
    outcome = "interrupted";
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_EQ(result.counts.failed, row.failed);
  EXPECT_EQ(result.counts.workers, row.workers);
  EXPECT_EQ(output.workersDone, row.workers);

  if (outcome == "interrupted") {
    // Everything up to the stop is taken; after it, at most the frames already on their way.
    ASSERT_GE(output.taken.size(), row.taken.size());
    EXPECT_EQ(std::vector<int>(output.taken.begin(), output.taken.begin() + long(row.taken.size())),
              row.taken);
    EXPECT_EQ(output.taken, Range(0, int(output.taken.size())));
    EXPECT_LT(int(output.taken.size()), row.faults.frames);
  } else if (outcome == "thread failed") {
    EXPECT_EQ(result.threadProblem, "not enough memory");
    EXPECT_EQ(output.taken, Range(0, int(output.taken.size()))); // a prefix, in order
  } else {
    EXPECT_EQ(output.taken, row.taken);
  }
  EXPECT_EQ(result.counts.converted, int(output.taken.size()));
  if (outcome == "read failed") {
    EXPECT_EQ(result.readProblem, "damaged beyond reading");
  }
  if (row.budget < row.faults.frameBytes) {
    EXPECT_EQ(result.counts.peakInFlight, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PipelineTable,
    ::testing::Values(
        Row{"clean_one_worker", {}, 1, 1 << 20, Range(0, 12), "done"},
        Row{"clean_many_workers", {}, 6, 1 << 20, Range(0, 12), "done"},
        Row{"read_fails_at_5", {.readFailsAt = 5}, 4, 1 << 20, Range(0, 5), "read failed"},
        Row{"work_fails_at_3", {.renderFailsAt = 3}, 4, 1 << 20, Range(0, 12, 0, 3), "done", 1},
        Row{"take_refuses_at_7", {.takeRefusesAt = 7}, 4, 1 << 20, Range(0, 7), "take failed"},
        Row{"every_third_dropped", {.droppedEvery = 3}, 3, 1 << 20, Range(0, 12, 3), "done"},
        Row{"budget_below_one_frame", {.frameBytes = 1000}, 4, 10, Range(0, 12), "done"},
        Row{"stop_after_4_one_worker",
            {.frames = 40, .stopAfter = 4},
            1,
            1 << 20,
            Range(0, 5),
            "interrupted"},
        Row{"stop_after_4_many",
            {.frames = 40, .stopAfter = 4},
            8,
            1 << 20,
            Range(0, 5),
            "interrupted"},
        Row{"worker_out_of_memory", {.throwAt = 6}, 3, 1 << 20, {}, "thread failed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vodu::convert
