// One still PNG: the first frame converted.
#include "convert/fast_frame.h"
#include "convert/output_format.h"
#include "frames/png_writer.h"

namespace vodu::convert {
namespace {

// Admit ends the run with the first frame it is given, Prepare hands that frame's mosaic over, and
// Take writes it, so Prepare has to come before Take.
class StillOutput final : public Output {
public:
  explicit StillOutput(const Job& job) : job_(job) {}

  std::int64_t ExpectedFrames(std::int64_t) const override { return 1; }

  Admission Admit(PipelineFrame& frame) override {
    frame.time = frame.source.time;
    return Admission::KeepAndEnd;
  }

  void Prepare(PipelineFrame& frame, WorkerTools& tools) override {
    // Moved, not copied: the worker's brick slot no longer holds the picture afterwards.
    frame.mosaic = std::move(tools.slots.brick);
  }

  bool Take(PipelineFrame& frame) override {
    const frames::WriteResult written = job_.fast
                                            ? WriteFastFrame(job_.output, frame.mosaic, nullptr)
                                            : frames::WriteFrame(job_.output, frame.mosaic);
    if (!written.Ok()) problem_ = frames::Describe(written);
    return written.Ok();
  }

  std::string Problem() const override { return problem_; }

private:
  // Held by reference, so the job must outlive this output.
  const Job& job_;
  std::string problem_;
};

} // namespace

std::unique_ptr<Output> OpenStillOutput(const OutputFormat&, const OutputContext& context,
                                        OutputFailure&) {
  // Nothing is opened here; a file that cannot be written shows first in Take.
  return std::make_unique<StillOutput>(context.job);
}

} // namespace vodu::convert
