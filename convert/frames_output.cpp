// A folder of converted frames, frame-vodu-NNNN.png, each written on its worker.
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/band_pool.h"
#include "convert/fast_frame.h"
#include "convert/folder.h"
#include "convert/output_format.h"
#include "frames/complete_frame.h"
#include "frames/fast_png_encoder.h"
#include "frames/png_writer.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

class FramesOutput final : public Output {
public:
  FramesOutput(const Job& job, BrickCount bricks)
      : job_(job), folder_(job.beside ? job.input : job.output), bricks_(bricks) {}

  Admission Admit(PipelineFrame& frame) override {
    frame.time = frame.source.time;
    return Admission::Keep;
  }

  // A picture whose parts list or plan is asked for is made again: they come from its mapping.
  bool AlreadyMade(const PipelineFrame& frame, BrickCount bricks) const override {
    return job_.skipExisting && job_.partsList.empty() && job_.plan.empty() &&
           frames::ConvertedFrameComplete(
               Path(frame), {mosaic::BrickSize * bricks.wide, mosaic::BrickSize * bricks.high});
  }

  // Writes the mosaic as the player does, or with the fast encoder: as a whole while frames are
  // left to take (every worker has its own), in bands that idle workers share once none is.
  void Prepare(PipelineFrame& frame, WorkerTools& tools) override {
    const bool shared = job_.fast && workers_ > 1 && tools.noneLeft && tools.noneLeft();
    const std::string path = Path(frame);
    const frames::WriteResult written =
        job_.fast ? WriteFastFrame(path, tools.slots.brick, shared ? &*bands_ : nullptr)
                  : frames::WriteFrame(path, tools.slots.brick);
    if (!written.Ok())
      FailFrame(frame.outcome, frames::OutputFrameName(frame.outcome.frameNumber),
                frames::Describe(written));
  }

  bool FinalOnWorker() const override { return true; }

  void Expect(int workers) override {
    workers_ = workers;
    bands_.emplace(workers);
  }
  void Forget(int workers) override { bands_->Forget(workers); }

  std::uint64_t WorkerBytes() const override {
    if (!job_.fast) return 0;
    return frames::FastPngWorkingBytes(mosaic::BrickSize * bricks_.wide,
                                       mosaic::BrickSize * bricks_.high);
  }

  // A worker out of frames gives back its encoder's memory and helps with the others' bands.
  void WorkerDone(WorkerTools&) override {
    if (!job_.fast) return;
    frames::ReleaseFastPngMemory();
    bands_->Leave();
  }

private:
  std::string Path(const PipelineFrame& frame) const {
    return PathInFolder(folder_, frames::OutputFrameName(frame.outcome.frameNumber));
  }

  const Job& job_;
  const std::string folder_;
  const BrickCount bricks_; // a run of one size; 0 x 0 for frames of their own size
  int workers_ = 1;
  std::optional<BandPool> bands_; // --fast: the frames in flight once no frame is left to take
};

} // namespace

// A folder that is not the input's is made when missing and must be writable.
std::unique_ptr<Output> OpenFramesOutput(const OutputFormat&, const OutputContext& context,
                                         OutputFailure& failure) {
  const Job& job = context.job;
  if (!job.beside) {
    if (::mkdir(job.output.c_str(), 0777) != 0 && errno != EEXIST) {
      failure = {job.output, platform::ErrorText(errno)};
      return nullptr;
    }
    if (std::string problem = FolderProblem(job.output); !problem.empty()) {
      failure = {job.output, std::move(problem)};
      return nullptr;
    }
    if (::access(job.output.c_str(), W_OK | X_OK) != 0) {
      failure = {job.output, "cannot be written: " + platform::ErrorText(errno)};
      return nullptr;
    }
  }
  return std::make_unique<FramesOutput>(job, context.bricks);
}

} // namespace vodu::convert
