// An animated GIF with one palette made for the whole movie: a first pass over the input gathers
// every frame's colours into the palette, a second maps the frames onto it and writes the file.
// A run stopped in the first pass leaves nothing; in the second, a shorter GIF.
#include <algorithm>
#include <cmath>
#include <optional>

#include "convert/gif_timing.h"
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
        height_(context.bricks.high * mosaic::BrickSize), timing_(context.job.gifRate) {}

  bool Open(OutputFailure& failure) {
    if (!file_.Opened().Ok()) {
      failure = {job_.output, platform::Describe(file_.Opened())};
      return false;
    }
    media::Failure opened;
    palette_ = media::PaletteMaker::Open(width_, height_, opened);
    if (!palette_) failure = {job_.output, media::Describe(opened)};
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
    media::Failure failure = palette_->Finish(colours);
    if (failure.Ok()) {
      palette_.reset();
      gif_ = media::GifWriter::Open(file_.Descriptor(), width_, height_, colours, failure);
    }
    if (!failure.Ok()) {
      reason = media::Describe(failure);
      return false;
    }
    timing_.Restart();
    lastSeconds_.reset();
    endSeconds_ = 0;
    file = job_.input;
    return source_.Restart(reason);
  }

  // The frames under the rate cap (see gif_timing.h), timed in hundredths of a second from the
  // first frame's start.
  Admission Admit(PipelineFrame& frame) override {
    const SourceFacts& facts = source_.Facts();
    const double seconds = double(frame.source.time) * facts.timeBase.Value();
    const double rate = facts.frameRate.Value();
    const double period = frame.source.duration > 0
                              ? double(frame.source.duration) * facts.timeBase.Value()
                          : rate > 0     ? 1 / rate
                          : lastSeconds_ ? seconds - *lastSeconds_
                                         : 0.1;
    lastSeconds_ = seconds;
    endSeconds_ = std::max(endSeconds_, seconds + period);
    const std::optional<std::int64_t> ticks = timing_.Admit(seconds, seconds + period);
    if (!ticks) return Admission::Drop;
    frame.time = *ticks;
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
    problem_ = media::Describe(gif_->Problem());
    return false;
  }

  bool Finish(std::string& file, std::string& reason) override {
    file = job_.output;
    const std::int64_t end = timing_.End(endSeconds_);
    if (const media::Failure finished = gif_->Finish(end); !finished.Ok()) {
      reason = media::Describe(finished);
      return false;
    }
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
  GifTiming timing_;
  std::optional<double> lastSeconds_;
  double endSeconds_ = 0;
};

} // namespace

std::unique_ptr<Output> OpenGifOutput(const OutputFormat&, const OutputContext& context,
                                      OutputFailure& failure) {
  auto output = std::make_unique<GifOutput>(context);
  if (!output->Open(failure)) return nullptr;
  return output;
}

} // namespace vodu::convert
