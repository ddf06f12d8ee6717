// A movie: H.264 or VP9 in the container of the format's row, the input's sound carried over.
// The file is written under a temporary name and renamed over its own only once complete.
// A part of a movie (--part, or a split run's) is its exact range of frames without sound, in
// Matroska (WebM for VP9) with closed GOPs and the tags the join checks (media/part_tags.h).
#include <algorithm>

#include "convert/memory_budget.h"
#include "convert/movie_warnings.h"
#include "convert/output_format.h"
#include "media/encoder_memory.h"
#include "media/footage_writer.h"
#include "media/input_identity.h"
#include "media/part_tags.h"
#include "mosaic/planar_painter.h"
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

// What decides a part's pictures besides its input, as the join compares it between parts.
std::string PartSettings(const Job& job, const OutputFormat& format, BrickCount bricks) {
  return std::string(format.videoCodec) + " crf " + std::to_string(job.crf) + " preset " +
         job.preset + ", " + std::to_string(bricks.wide) + " x " + std::to_string(bricks.high) +
         " bricks";
}

// The part's tags: which part, of what input, its frames' exact times.
bool PartTags(const Job& job, const OutputFormat& format, const OutputContext& context,
              media::VideoSettings& settings, std::string& reason) {
  const SourcePart part = context.source.Part();
  const SourceFacts& facts = context.source.Facts();
  media::PartTags tags;
  tags.part = job.part.index;
  tags.parts = job.part.count;
  tags.inputFrames = std::int64_t(part.census->frames.size());
  tags.firstFrame = part.range.first;
  tags.frames.assign(part.census->frames.begin() + part.range.first,
                     part.census->frames.begin() + part.range.first + part.range.count);
  tags.timeBase = facts.timeBase;
  tags.frameRate = facts.frameRate;
  tags.settings = PartSettings(job, format, context.bricks);
  if (!media::IdentifyInput(job.input, tags.input, reason)) return false;
  settings.tags = media::PartTagList(tags);
  settings.reorderDelayTag = media::ReorderDelayTag;
  settings.closedGops = true;
  settings.formatName = std::string(format.videoCodec) == "libvpx-vp9" ? "webm" : "matroska";
  return true;
}

class MovieOutput final : public Output {
public:
  MovieOutput(const OutputContext& context)
      : job_(context.job), observer_(context.observer),
        file_(context.job.partFile < 0 ? context.job.output : std::string()) {}

  bool Open(const OutputFormat& format, const OutputContext& context, OutputFailure& failure) {
    if (job_.partFile < 0 && !file_.Opened().Ok()) {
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
    const int threads = job_.encoderThreads > 0
                            ? std::min(job_.encoderThreads, media::DefaultEncoderThreads(settings))
                            : media::DefaultEncoderThreads(settings);
    settings.threads =
        EncoderThreadsWithin(context.memoryLimit, context.frameBytes, threads, bytesAt);
    if (settings.threads == 0) {
      failure = {job_.output, "not enough memory for its encoder (" + EncoderText(settings) +
                                  " takes about " + std::to_string(bytesAt(1) >> 20) +
                                  " MiB on one thread)"};
      return false;
    }
    held_ = bytesAt(settings.threads);
    packedWidth_ = settings.width;
    packedHeight_ = settings.height;
    media::FootageReader* reader = context.source.Reader();
    if (job_.part.count > 0) {
      std::string reason;
      if (context.source.Part().census == nullptr) {
        failure = {job_.input, "a movie is made in parts from footage only"};
        return false;
      }
      if (!PartTags(job_, format, context, settings, reason)) {
        failure = {job_.input, reason};
        return false;
      }
      reader = nullptr; // the sound is added once, by the join
    }
    const int fd = job_.partFile >= 0 ? job_.partFile : file_.Descriptor();
    media::Failure opened;
    writer_ = media::FootageWriter::Open(fd, settings, reader, opened);
    if (!writer_) {
      failure = {job_.output, media::Describe(opened)};
      return false;
    }
    media::MovieNotes unused;
    unused.soundUnused = writer_->AudioUnused();
    for (const std::string& warning : MovieWarnings(job_.input, unused))
      observer_.Warn(warning);
    if (reader != nullptr) reader->SendAudioTo(writer_->Audio());
    return true;
  }

  Admission Admit(PipelineFrame& frame) override {
    frame.time = frame.source.time;
    return Admission::Keep;
  }

  bool PaintsFromGrid() const override { return true; }

  // Each worker paints its frames' 4:2:0 planes itself: from its renderer's grid, or from the
  // mosaic a folder's frame was rendered into, to the same bytes.
  void Prepare(PipelineFrame& frame, WorkerTools& tools) override {
    const platform::Image& mosaic = tools.slots.brick;
    const mosaic::Renderer& renderer = tools.renderer;
    const int width = frame.inGrid ? renderer.CapturedWidth() * mosaic::BrickSize : mosaic.Width();
    const int height =
        frame.inGrid ? renderer.CapturedHeight() * mosaic::BrickSize : mosaic.Height();
    if (!tools.packer)
      tools.packer = std::make_unique<media::FramePacker>(packedWidth_, packedHeight_);
    const auto paint = [&](std::uint8_t* const planes[3], const std::ptrdiff_t pitches[3]) {
      const mosaic::PlanarPicture picture{{planes[0], planes[1], planes[2]},
                                          {pitches[0], pitches[1], pitches[2]}};
      if (!frame.inGrid) return mosaic::ConvertToPlanar(mosaic, picture);
      mosaic::PaintBricksPlanar(renderer.Grid(), renderer.CapturedWidth(),
                                renderer.CapturedHeight(), renderer.Tables(), picture);
      return true;
    };
    if (width != packedWidth_ || height != packedHeight_ ||
        !tools.packer->Pack(paint, frame.time, frame.source.duration, frame.packed))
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
    // A split run's part is joined from there, and the join tells of the whole movie's timing.
    media::MovieNotes notes;
    notes.soundLost = writer_->AudioLost();
    if (job_.partFile < 0) {
      notes.repairedAt = writer_->TimingRepairPlaces();
      notes.repairs = writer_->TimingRepairCount();
    }
    for (const std::string& warning : MovieWarnings(job_.input, notes))
      observer_.Warn(warning);
    if (job_.partFile >= 0) return true;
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
  int packedWidth_ = 0;    // the encoder's frame size
  int packedHeight_ = 0;
};

} // namespace

std::unique_ptr<Output> OpenMovieOutput(const OutputFormat& format, const OutputContext& context,
                                        OutputFailure& failure) {
  auto output = std::make_unique<MovieOutput>(context);
  if (!output->Open(format, context, failure)) return nullptr;
  return output;
}

} // namespace vodu::convert
