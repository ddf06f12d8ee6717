// A movie: H.264 or VP9 in the container of the format's row, the input's sound carried over.
// The file is written under a temporary name and renamed over its own only once complete.
#include <cstdio>

#include "convert/memory_budget.h"
#include "convert/output_format.h"
#include "media/encoder_memory.h"
#include "media/footage_writer.h"
#include "platform/file_replace.h"

namespace vodu::convert {
namespace {

// "libx264 at 1920 x 1072 pixels with preset medium"
std::string EncoderText(const media::VideoSettings& settings) {
  std::string text = std::string(settings.videoCodec) + " at " + std::to_string(settings.width) +
                     " x " + std::to_string(settings.height) + " pixels";
  if (text.starts_with("libx264")) text += " with preset " + settings.preset;
  return text;
}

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
    // The encoder's threads are cut to what the memory allows beside a frame in flight.
    const auto bytesAt = [&](int threads) { return media::EncoderBytes(settings, threads); };
    settings.threads = EncoderThreadsWithin(context.memoryLimit, context.frameBytes,
                                            media::DefaultEncoderThreads(settings), bytesAt);
    if (settings.threads == 0) {
      failure = {job_.output, "not enough memory for its encoder (" + EncoderText(settings) +
                                  " takes about " + std::to_string(bytesAt(1) >> 20) +
                                  " MiB on one thread)"};
      return false;
    }
    held_ = bytesAt(settings.threads);
    media::FootageReader* reader = context.source.Reader();
    media::Failure opened;
    writer_ = media::FootageWriter::Open(file_.Descriptor(), settings, reader, opened);
    if (!writer_) {
      failure = {job_.output, media::Describe(opened)};
      return false;
    }
    if (const media::Failure unused = writer_->AudioUnused(); !unused.Ok())
      observer_.Warn(job_.input + ": warning: " + media::Describe(unused) +
                     "; the movie is made without its sound");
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
    if (const media::Failure finished = writer_->Finish(); !finished.Ok()) {
      reason = media::Describe(finished);
      return false;
    }
    const std::vector<double> repaired = writer_->TimingRepairPlaces();
    for (const double seconds : repaired)
      observer_.Warn(job_.input + ": warning: damaged timing at " + media::TimeText(seconds) +
                     " repaired");
    if (const std::int64_t more = writer_->TimingRepairCount() - std::int64_t(repaired.size());
        more > 0)
      observer_.Warn(job_.input + ": warning: damaged timing repaired at " + std::to_string(more) +
                     " more places");
    const media::AudioLosses lost = writer_->AudioLost();
    if (lost.damaged > 0)
      observer_.Warn(job_.input + ": warning: " + std::to_string(lost.damaged) +
                     " damaged audio packets left out");
    if (lost.failures > 0)
      observer_.Warn(job_.input + ": warning: " + std::to_string(lost.failures) +
                     " pieces of the sound left out (" + media::Describe(lost.first) + ")");
    if (lost.silentSamples > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", lost.SilentSeconds());
      observer_.Warn(job_.input + ": warning: " + seconds +
                     " s of its sound is missing or did not decode; silence takes its place");
    }
    if (const platform::ReplaceResult committed = file_.Commit(); !committed.Ok()) {
      reason = platform::Describe(committed);
      return false;
    }
    return true;
  }

  std::string Problem() const override { return media::Describe(writer_->Problem()); }
  std::uint64_t HeldBytes() const override { return held_; }

private:
  const Job& job_;
  ConvertObserver& observer_;
  platform::FileReplacement file_; // outlives the writer, which writes through its descriptor
  std::unique_ptr<media::FootageWriter> writer_;
  std::uint64_t held_ = 0; // the encoder's bytes
};

} // namespace

std::unique_ptr<Output> OpenMovieOutput(const OutputFormat& format, const OutputContext& context,
                                        OutputFailure& failure) {
  auto output = std::make_unique<MovieOutput>(context);
  if (!output->Open(format, context, failure)) return nullptr;
  return output;
}

} // namespace vodu::convert
