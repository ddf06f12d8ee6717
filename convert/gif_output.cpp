// An animated GIF with one palette made for the whole movie: a first pass over the input gathers
// every frame's colours into the palette, a second maps the frames onto it and writes the file.
// A run stopped in the first pass leaves nothing; in the second, a shorter GIF.
#include <algorithm>
#include <cmath>
#include <optional>

#include "convert/output_format.h"
#include "media/gif_writer.h"
#include "platform/file_replace.h"

namespace vodu::convert {
namespace {

class GifOutput final : public Output {
public:
  explicit GifOutput(const OutputContext& context)
      : job_(context.job), source_(context.source), file_(context.job.output),
        width_(context.bricks.wide * mosaic::BrickSize),
        height_(context.bricks.high * mosaic::BrickSize) {}

  bool Open(OutputFailure& failure) {
    if (!file_.Opened().Ok()) {
      failure = {job_.output, platform::Describe(file_.Opened())};
      return false;
    }
    std::string reason;
    palette_ = media::PaletteMaker::Open(width_, height_, reason);
    if (!palette_) failure = {job_.output, reason};
    return palette_ != nullptr;
  }

  int Passes() const override { return 2; }

  // Frames under the rate cap, once for the palette and once for the file.
  std::int64_t ExpectedFrames(std::int64_t sourceFrames) const override {
    const double rate = source_.Facts().frameRate.Value();
    if (rate > job_.gifRate && job_.gifRate > 0)
      sourceFrames = std::llround(double(sourceFrames) * job_.gifRate / rate);
    return 2 * sourceFrames;
  }

  bool NextPass(std::string& file, std::string& reason) override {
    platform::Image colours;
    file = job_.output;
    if (!palette_->Finish(colours, reason)) return false;
    palette_.reset();
    gif_ = media::GifWriter::Open(file_.Descriptor(), width_, height_, colours, reason);
    if (!gif_) return false;
    firstSeconds_.reset();
    lastSeconds_.reset();
    endSeconds_ = 0;
    lastSlot_.reset();
    lastTime_.reset();
    file = job_.input;
    return source_.Restart(reason);
  }

  // One frame for each 1/cap of a second: the first frame that falls into a slot is kept, timed
  // in hundredths of a second from the first frame's start.
  Admission Admit(PipelineFrame& frame) override {
    const SourceFacts& facts = source_.Facts();
    const double seconds = double(frame.source.time) * facts.timeBase.Value();
    if (!firstSeconds_) firstSeconds_ = seconds;
    const double rate = facts.frameRate.Value();
    const double period = frame.source.duration > 0
                              ? double(frame.source.duration) * facts.timeBase.Value()
                          : rate > 0     ? 1 / rate
                          : lastSeconds_ ? seconds - *lastSeconds_
                                         : 0.1;
    lastSeconds_ = seconds;
    endSeconds_ = std::max(endSeconds_, seconds + period);
    const double since = seconds - *firstSeconds_;
    const double cap = job_.gifRate > 0 ? job_.gifRate : 1e9;
    const auto slot = std::int64_t(std::floor(since * cap + 1e-6));
    if (lastSlot_ && slot <= *lastSlot_) return Admission::Drop;
    lastSlot_ = slot;
    std::int64_t ticks = std::llround(since * media::GifTicksPerSecond);
    if (lastTime_ && ticks <= *lastTime_) ticks = *lastTime_ + 1;
    lastTime_ = ticks;
    frame.time = ticks;
    return Admission::Keep;
  }

  void Prepare(PipelineFrame& frame, WorkerTools& tools) override {
    frame.mosaic = std::move(tools.slots.brick);
  }

  bool Take(PipelineFrame& frame) override {
    if (palette_) {
      if (palette_->Add(frame.mosaic, frame.time)) return true;
      problem_ = "not enough memory for the palette";
      return false;
    }
    if (gif_->Write(frame.mosaic, frame.time)) return true;
    problem_ = gif_->Problem();
    return false;
  }

  bool Finish(std::string& file, std::string& reason) override {
    file = job_.output;
    const std::int64_t end =
        std::llround((endSeconds_ - firstSeconds_.value_or(0)) * media::GifTicksPerSecond);
    if (!gif_->Finish(end, reason)) return false;
    if (const platform::ReplaceResult committed = file_.Commit(); !committed.Ok()) {
      reason = platform::Describe(committed);
      return false;
    }
    return true;
  }

  std::string Problem() const override { return problem_; }

private:
  const Job& job_;
  FrameSource& source_;
  platform::FileReplacement file_; // outlives the writer, which writes through its descriptor
  const int width_;                // pixels
  const int height_;
  std::unique_ptr<media::PaletteMaker> palette_; // the first pass
  std::unique_ptr<media::GifWriter> gif_;        // the second
  std::string problem_;
  // Admission, on the reading thread, afresh for each pass.
  std::optional<double> firstSeconds_;
  std::optional<double> lastSeconds_;
  double endSeconds_ = 0;
  std::optional<std::int64_t> lastSlot_;
  std::optional<std::int64_t> lastTime_;
};

} // namespace

std::unique_ptr<Output> OpenGifOutput(const OutputFormat&, const OutputContext& context,
                                      OutputFailure& failure) {
  auto output = std::make_unique<GifOutput>(context);
  if (!output->Open(failure)) return nullptr;
  return output;
}

} // namespace vodu::convert
