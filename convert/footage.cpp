#include "convert/footage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/complete_frame.h"
#include "convert/footage_pipeline.h"
#include "convert/memory_budget.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "media/gif_writer.h"
#include "platform/file_replace.h"
#include "platform/files.h"

namespace vodu::convert {
namespace {

// Where the frames come from: a footage file through the reader, or a frame folder.
struct Input {
  std::unique_ptr<media::FootageReader> reader; // null for a folder
  int width = 0;                                // of the first frame
  int height = 0;
  media::Rational timeBase{1, 25};
  media::Rational frameRate{25, 1};
  std::int64_t expected = 0;
};

std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

// Why a frame of a folder was not read: the system's reason when there is one, otherwise the
// reader's own words.
std::string ReadProblem(const frames::FrameRead& read) {
  if (read.result == frames::ReadResult::Unreadable && read.error != 0 &&
      read.error != platform::NotRegularFile)
    return ErrnoText(read.error);
  return frames::Describe(read.result);
}

bool Fatal(FootageSummary& summary, const std::string& file, std::string reason) {
  summary.fatalFile = file;
  summary.fatalReason = std::move(reason);
  return false;
}

// The one place converted frames of footage are written as PNG files; the --fast encoder
// (job.fastPng) is to be chosen here once it exists.
frames::WriteResult WriteConvertedFrame(const std::string& path, const platform::Image& mosaic,
                                        bool /*fastPng*/) {
  return frames::WriteFrame(path, mosaic);
}

class Conversion final : public PipelineStages {
public:
  Conversion(const FootageJob& job, Input& input, BrickCount bricks, bool resample,
             FootageObserver& observer)
      : job_(job), input_(input), bricks_(bricks), resample_(resample), observer_(observer) {}

  media::GifWriter* gif = nullptr;
  media::PaletteMaker* palette = nullptr;
  media::FootageWriter* video = nullptr;
  std::int32_t converted = 0;
  std::int32_t failed = 0;
  std::string outputProblem;

  media::ReadStep Read(PipelineFrame& frame, std::string& problem) override {
    if (input_.reader) {
      const media::ReadStep step =
          input_.reader->Next(frame.source, [this](const std::string& text) { Warn(text); });
      if (step == media::ReadStep::Failed) problem = input_.reader->Problem();
      frame.outcome.frameNumber =
          std::int32_t(std::min<std::int64_t>(frame.source.index, INT32_MAX));
      return step;
    }
    if (nextFolderFrame_ >= job_.frameCount) return media::ReadStep::End;
    const std::int32_t number = job_.firstFrame + nextFolderFrame_;
    frame.source.index = nextFolderFrame_;
    frame.source.time = nextFolderFrame_;
    ++nextFolderFrame_;
    frame.outcome.frameNumber = number;
    const std::string name = frames::SourceFrameName(number);
    const frames::FrameRead read =
        frames::ReadFrame(PathInFolder(job_.input, name), frame.source.image);
    if (!frames::Succeeded(read.result)) {
      frame.outcome.status = FrameStatus::Failed;
      frame.outcome.fileName = name;
      frame.outcome.reason = ReadProblem(read);
    } else if (read.result == frames::ReadResult::DecodedPartly) {
      frame.outcome.status = FrameStatus::ConvertedDamaged;
      frame.outcome.fileName = name;
      frame.outcome.reason = frames::Describe(read.result);
    }
    return media::ReadStep::Frame;
  }

  Admission Admit(PipelineFrame& frame) override {
    const double seconds = double(frame.source.time) * input_.timeBase.Value();
    if (!firstSeconds_) firstSeconds_ = seconds;
    const double rate = input_.frameRate.Value();
    const double period = rate > 0 ? 1 / rate : lastSeconds_ ? seconds - *lastSeconds_ : 0.1;
    lastSeconds_ = seconds;
    endSeconds_ = std::max(endSeconds_, seconds + period);
    switch (job_.outputKind) {
    case OutputKind::Still: return Admission::KeepAndEnd;
    case OutputKind::Gif: {
      // One frame for each 1/cap of a second: the first frame that falls into a slot is kept.
      const double since = seconds - *firstSeconds_;
      const double cap = job_.gifMaxRate > 0 ? job_.gifMaxRate : 1e9;
      const auto slot = std::int64_t(std::floor(since * cap + 1e-6));
      if (lastSlot_ && slot <= *lastSlot_) return Admission::Drop;
      lastSlot_ = slot;
      std::int64_t ticks = std::llround(since * media::GifTicksPerSecond);
      if (lastTime_ && ticks <= *lastTime_) ticks = *lastTime_ + 1;
      lastTime_ = ticks;
      frame.time = ticks;
      return Admission::Keep;
    }
    case OutputKind::Video:
    case OutputKind::Frames: frame.time = frame.source.time; return Admission::Keep;
    }
    return Admission::Keep;
  }

  std::uint64_t FrameBytes(const PipelineFrame& frame) const override {
    const std::uint64_t mosaic = std::uint64_t(bricks_.wide) * bricks_.high * 16 * 16 * 4;
    return frame.source.image.ByteSize() + mosaic * 5 / 2;
  }

  void Work(PipelineFrame& frame, WorkerTools& tools) override {
    FrameOutcome& outcome = frame.outcome;
    std::string outputPath;
    if (job_.outputKind == OutputKind::Frames) {
      outputPath = PathInFolder(job_.output, frames::OutputFrameName(outcome.frameNumber));
      if (job_.skipExisting &&
          ConvertedFrameComplete(
              outputPath, {bricks_.wide * mosaic::BrickSize, bricks_.high * mosaic::BrickSize}))
        return;
    }
    const BrickCount bricks =
        resample_ ? bricks_ : BrickCount{frame.source.image.Width(), frame.source.image.Height()};
    if (std::string problem = RenderToBricks(frame.source.image, bricks, tools); !problem.empty())
      return Fail(outcome, SourceName(outcome), std::move(problem));
    switch (job_.outputKind) {
    case OutputKind::Frames: {
      const frames::WriteResult written =
          WriteConvertedFrame(outputPath, tools.mosaic, job_.fastPng);
      if (!written.Ok())
        Fail(outcome, frames::OutputFrameName(outcome.frameNumber), frames::Describe(written));
      return;
    }
    case OutputKind::Video:
      if (!tools.packer)
        tools.packer =
            std::make_unique<media::FramePacker>(tools.mosaic.Width(), tools.mosaic.Height());
      if (!tools.packer->Pack(tools.mosaic, frame.time, frame.packed))
        Fail(outcome, SourceName(outcome), "not enough memory for its video frame");
      return;
    case OutputKind::Gif:
    case OutputKind::Still: frame.mosaic = std::move(tools.mosaic); return;
    }
  }

  bool Consume(PipelineFrame& frame) override {
    if (frame.outcome.status == FrameStatus::Failed) {
      ++failed;
      observer_.FrameDone(frame.outcome);
      return true;
    }
    bool ok = true;
    switch (job_.outputKind) {
    case OutputKind::Frames: break;
    case OutputKind::Video:
      ok = video->Write(frame.packed);
      if (!ok) outputProblem = video->Problem();
      break;
    case OutputKind::Gif:
      if (palette != nullptr) {
        ok = palette->Add(frame.mosaic, frame.time);
        if (!ok) outputProblem = "not enough memory for the palette";
      } else {
        ok = gif->Write(frame.mosaic, frame.time);
        if (!ok) outputProblem = gif->Problem();
      }
      break;
    case OutputKind::Still: {
      const frames::WriteResult written =
          WriteConvertedFrame(job_.output, frame.mosaic, job_.fastPng);
      ok = written.Ok();
      if (!ok) outputProblem = frames::Describe(written);
      break;
    }
    }
    if (!ok) return false;
    ++converted;
    observer_.FrameDone(frame.outcome);
    return true;
  }

  // When the last frame read ends, in hundredths of a second from the first frame's start.
  std::int64_t GifEnd() const {
    return std::llround((endSeconds_ - firstSeconds_.value_or(0)) * media::GifTicksPerSecond);
  }

  // The GIF's second pass reads the footage again from its start.
  void Restart() {
    nextFolderFrame_ = 0;
    firstSeconds_.reset();
    lastSeconds_.reset();
    endSeconds_ = 0;
    lastSlot_.reset();
    lastTime_.reset();
  }

private:
  // Badly damaged footage can give a warning a frame; after MaxWarnings the rest are counted
  // in one last line.
  void Warn(const std::string& text) {
    ++warnings_;
    if (warnings_ <= MaxWarnings) observer_.Warn(job_.input + ": warning: " + text);
    if (warnings_ == MaxWarnings + 1)
      observer_.Warn(job_.input + ": warning: more damage follows; it is not told frame by frame");
  }

  std::string SourceName(const FrameOutcome& outcome) const {
    return input_.reader ? job_.input : frames::SourceFrameName(outcome.frameNumber);
  }

  static void Fail(FrameOutcome& outcome, std::string file, std::string reason) {
    outcome.status = FrameStatus::Failed;
    outcome.fileName = std::move(file);
    outcome.reason = std::move(reason);
  }

  const FootageJob& job_;
  Input& input_;
  const BrickCount bricks_;
  const bool resample_;
  FootageObserver& observer_;
  static constexpr int MaxWarnings = 20;
  int warnings_ = 0; // on the reading thread only
  std::int32_t nextFolderFrame_ = 0;
  std::optional<double> firstSeconds_;
  std::optional<double> lastSeconds_;
  double endSeconds_ = 0;
  std::optional<std::int64_t> lastSlot_;
  std::optional<std::int64_t> lastTime_;
};

bool OpenInput(const FootageJob& job, Input& input, FootageSummary& summary) {
  if (!job.inputIsFolder) {
    std::string reason;
    input.reader = media::FootageReader::Open(job.input, reason);
    if (!input.reader) return Fatal(summary, job.input, reason);
    const media::FootageInfo& info = input.reader->Info();
    input.width = info.width;
    input.height = info.height;
    input.timeBase = info.timeBase;
    input.frameRate = info.frameRate;
    input.expected = info.expectedFrames;
    return true;
  }
  if (job.frameCount <= 0)
    return Fatal(summary, job.input, "no frame-" + std::to_string(job.firstFrame) + " to convert");
  const std::string first = frames::SourceFrameName(job.firstFrame);
  platform::Image image;
  const frames::FrameRead read = frames::ReadFrame(PathInFolder(job.input, first), image);
  if (!frames::Succeeded(read.result)) return Fatal(summary, first, ReadProblem(read));
  input.width = image.Width();
  input.height = image.Height();
  input.frameRate = media::ApproximateRate(job.folderRate > 0 ? job.folderRate : 25);
  if (input.frameRate.num <= 0) input.frameRate = {25, 1};
  input.timeBase = {input.frameRate.den, input.frameRate.num};
  input.expected = job.frameCount;
  return true;
}

BrickCount ChooseBricks(const FootageJob& job, const Input& input) {
  if (job.bricks.wide <= 0) {
    if (job.inputIsFolder) return {input.width, input.height};
    return FootageBricks(input.width, input.height);
  }
  return RequestedBricks(input.width, input.height, job.bricks.wide, job.bricks.high);
}

bool ReopenInput(const FootageJob& job, Input& input, FootageSummary& summary) {
  if (job.inputIsFolder) return true;
  std::string reason;
  input.reader = media::FootageReader::Open(job.input, reason);
  return input.reader ? true : Fatal(summary, job.input, reason);
}

} // namespace

FootageSummary ConvertFootage(const FootageJob& job, const mosaic::ShadeTable& shades,
                              FootageObserver& observer) {
  FootageSummary summary;
  Input input;
  if (!OpenInput(job, input, summary)) return summary;
  const BrickCount bricks = ChooseBricks(job, input);
  if (bricks.wide < 1 || bricks.high < 1 || bricks.wide > mosaic::MaxFrameSide ||
      bricks.high > mosaic::MaxFrameSide) {
    Fatal(summary, job.input,
          "a mosaic of " + std::to_string(bricks.wide) + " x " + std::to_string(bricks.high) +
              " bricks is too large (at most " + std::to_string(mosaic::MaxFrameSide) +
              " on a side)");
    return summary;
  }
  const bool resample =
      !(job.inputIsFolder && job.bricks.wide <= 0 && job.outputKind == OutputKind::Frames);
  const int workers = std::max(1, job.jobs);
  const int depth = 2 * workers + 2;
  const std::uint64_t budget = job.memoryBudget != 0 ? job.memoryBudget : DefaultMemoryBudget();
  Conversion conversion(job, input, bricks, resample, observer);
  const int mosaicWidth = bricks.wide * mosaic::BrickSize;
  const int mosaicHeight = bricks.high * mosaic::BrickSize;

  std::int64_t expected = input.expected;
  if (job.outputKind == OutputKind::Still) expected = 1;
  if (job.outputKind == OutputKind::Gif) {
    const double rate = input.frameRate.Value();
    if (rate > job.gifMaxRate && job.gifMaxRate > 0)
      expected = std::llround(double(expected) * job.gifMaxRate / rate);
    expected *= 2; // every frame is made twice: for the palette, then for the file
  }
  observer.Expect(std::int32_t(std::clamp<std::int64_t>(expected, 0, INT32_MAX)));

  auto run = [&] { return RunPipeline(conversion, shades, workers, depth, budget, job.stop); };
  auto finishSummary = [&](const PipelineResult& result) {
    summary.converted = conversion.converted;
    summary.failed = conversion.failed;
    summary.interrupted = result.interrupted;
  };
  auto readOutcome = [&](const PipelineResult& result) {
    if (result.readFailed) return Fatal(summary, job.input, result.readProblem);
    if (result.consumeFailed) return Fatal(summary, job.output, conversion.outputProblem);
    if (conversion.converted == 0 && !result.interrupted)
      return Fatal(summary, job.input, "no frame could be converted");
    return true;
  };

  if (job.outputKind == OutputKind::Frames) {
    if (::mkdir(job.output.c_str(), 0777) != 0 && errno != EEXIST) {
      Fatal(summary, job.output, ErrnoText(errno));
      return summary;
    }
    if (std::string problem = FolderProblem(job.output); !problem.empty()) {
      Fatal(summary, job.output, problem);
      return summary;
    }
    if (::access(job.output.c_str(), W_OK | X_OK) != 0) {
      Fatal(summary, job.output, "cannot be written: " + ErrnoText(errno));
      return summary;
    }
    const PipelineResult result = run();
    finishSummary(result);
    if (result.readFailed) Fatal(summary, job.input, result.readProblem);
    return summary;
  }
  if (job.outputKind == OutputKind::Still) {
    const PipelineResult result = run();
    finishSummary(result);
    readOutcome(result);
    return summary;
  }

  platform::FileReplacement replacement(job.output);
  if (!replacement.Opened().Ok()) {
    Fatal(summary, job.output, platform::Describe(replacement.Opened()));
    return summary;
  }
  std::string reason;
  if (job.outputKind == OutputKind::Video) {
    media::VideoSettings settings;
    settings.formatName = media::VideoFormatFor(job.output);
    if (settings.formatName == nullptr) {
      Fatal(summary, job.output, "not a video file name (.mp4, .mkv, .mov or .webm)");
      return summary;
    }
    settings.width = mosaicWidth;
    settings.height = mosaicHeight;
    settings.timeBase = input.timeBase;
    settings.frameRate = input.frameRate;
    settings.crf = job.crf;
    settings.preset = job.preset;
    auto writer =
        media::FootageWriter::Open(replacement.Descriptor(), settings, input.reader.get(), reason);
    if (!writer) {
      Fatal(summary, job.output, reason);
      return summary;
    }
    if (input.reader) input.reader->SendAudioTo(writer->Audio());
    conversion.video = writer.get();
    const PipelineResult result = run();
    finishSummary(result);
    if (!readOutcome(result)) return summary;
    if (conversion.converted == 0) return summary; // stopped before a frame: no empty movie
    if (!writer->Finish(reason)) {
      Fatal(summary, job.output, reason);
      return summary;
    }
    if (writer->AudioDamaged() > 0)
      observer.Warn(job.input + ": warning: " + std::to_string(writer->AudioDamaged()) +
                    " damaged audio packets left out");
  } else {
    auto palette = media::PaletteMaker::Open(mosaicWidth, mosaicHeight, reason);
    if (!palette) {
      Fatal(summary, job.output, reason);
      return summary;
    }
    conversion.palette = palette.get();
    PipelineResult result = run();
    if (!readOutcome(result) || result.interrupted) {
      finishSummary(result);
      summary.converted = 0; // nothing is written without the palette of every frame
      return summary;
    }
    platform::Image colours;
    if (!palette->Finish(colours, reason)) {
      Fatal(summary, job.output, reason);
      return summary;
    }
    palette.reset();
    conversion.palette = nullptr;
    auto gif = media::GifWriter::Open(replacement.Descriptor(), mosaicWidth, mosaicHeight, colours,
                                      reason);
    if (!gif) {
      Fatal(summary, job.output, reason);
      return summary;
    }
    if (!ReopenInput(job, input, summary)) return summary;
    conversion.gif = gif.get();
    conversion.Restart();
    conversion.converted = 0;
    conversion.failed = 0;
    result = run();
    finishSummary(result);
    if (!readOutcome(result)) return summary;
    if (conversion.converted == 0) return summary; // stopped before a frame: no empty GIF
    if (!gif->Finish(conversion.GifEnd(), reason)) {
      Fatal(summary, job.output, reason);
      return summary;
    }
  }
  if (const platform::ReplaceResult committed = replacement.Commit(); !committed.Ok())
    Fatal(summary, job.output, platform::Describe(committed));
  return summary;
}

} // namespace vodu::convert
