// A movie: H.264 or VP9 in the container of the format's row, the input's sound carried over.
// The file is written under a temporary name and renamed over its own only once complete.
#include "convert/output_format.h"
#include "media/footage_writer.h"
#include "platform/file_replace.h"

namespace vodu::convert {
namespace {

class MovieOutput final : public Output {
public:
  MovieOutput(const OutputContext& context)
      : job_(context.job), observer_(context.observer), file_(context.job.output) {}

  bool Open(const OutputFormat& format, const OutputContext& context, OutputFailure& failure) {
    if (!file_.Opened().Ok()) {
      failure = {job_.output, platform::Describe(file_.Opened())};
      return false;
    }
    const SourceFacts& facts = context.source.Facts();
    media::VideoSettings settings;
    settings.formatName = format.container;
    settings.videoCodec = format.videoCodec;
    settings.audioCodec = format.audioCodec;
    settings.width = context.bricks.wide * mosaic::BrickSize;
    settings.height = context.bricks.high * mosaic::BrickSize;
    settings.timeBase = facts.timeBase;
    settings.frameRate = facts.frameRate;
    settings.crf = job_.crf;
    settings.preset = job_.preset;
    media::FootageReader* reader = context.source.Reader();
    std::string reason;
    writer_ = media::FootageWriter::Open(file_.Descriptor(), settings, reader, reason);
    if (!writer_) {
      failure = {job_.output, reason};
      return false;
    }
    if (reader != nullptr) reader->SendAudioTo(writer_->Audio());
    return true;
  }

  Admission Admit(PipelineFrame& frame) override {
    frame.time = frame.source.time;
    return Admission::Keep;
  }

  // Each worker converts its mosaics to the encoder's pixel format itself.
  void Prepare(PipelineFrame& frame, WorkerTools& tools) override {
    const platform::Image& mosaic = tools.slots.brick;
    if (!tools.packer)
      tools.packer = std::make_unique<media::FramePacker>(mosaic.Width(), mosaic.Height());
    if (!tools.packer->Pack(mosaic, frame.time, frame.source.duration, frame.packed))
      FailFrame(frame.outcome, SourceNameOf(job_, frame.outcome.frameNumber),
                "not enough memory for its video frame");
  }

  bool Take(PipelineFrame& frame) override { return writer_->Write(frame.packed); }

  // A stopped run still finishes the movie: the frames made so far, playable, only shorter.
  bool Finish(std::string& file, std::string& reason) override {
    file = job_.output;
    if (!writer_->Finish(reason)) return false;
    if (writer_->AudioDamaged() > 0)
      observer_.Warn(job_.input + ": warning: " + std::to_string(writer_->AudioDamaged()) +
                     " damaged audio packets left out");
    if (const platform::ReplaceResult committed = file_.Commit(); !committed.Ok()) {
      reason = platform::Describe(committed);
      return false;
    }
    return true;
  }

  std::string Problem() const override { return writer_->Problem(); }

private:
  const Job& job_;
  ConvertObserver& observer_;
  platform::FileReplacement file_; // outlives the writer, which writes through its descriptor
  std::unique_ptr<media::FootageWriter> writer_;
};

} // namespace

std::unique_ptr<Output> OpenMovieOutput(const OutputFormat& format, const OutputContext& context,
                                        OutputFailure& failure) {
  auto output = std::make_unique<MovieOutput>(context);
  if (!output->Open(format, context, failure)) return nullptr;
  return output;
}

} // namespace vodu::convert
