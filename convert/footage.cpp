#include "convert/footage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/footage_stages.h"
#include "convert/memory_budget.h"
#include "platform/file_replace.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

// What the conversion to each kind of output shares.
struct Conversion {
  const FootageJob& job;
  const mosaic::ShadeTable& shades;
  FootageObserver& observer;
  FootageInput& input;
  FootageStages& stages;
  FootageSummary& summary;
  int mosaicWidth = 0; // pixels
  int mosaicHeight = 0;

  bool Fatal(const std::string& file, std::string reason) {
    summary.fatalFile = file;
    summary.fatalReason = std::move(reason);
    return false;
  }

  // One pass over the input, its counts kept in the summary. False, with the fatal reason set,
  // when the input or the output failed or no frame at all could be converted.
  bool Pass(PipelineResult& result) {
    const int workers = std::max(1, job.jobs);
    const std::uint64_t budget = job.memoryBudget != 0 ? job.memoryBudget : DefaultMemoryBudget();
    result = RunPipeline(stages, shades, workers, 2 * workers + 2, budget, job.stop);
    summary.converted = stages.converted;
    summary.kept = stages.kept;
    summary.failed = stages.failed;
    summary.interrupted = result.interrupted;
    if (result.readFailed) return Fatal(job.input, result.readProblem);
    if (result.consumeFailed) return Fatal(job.output, stages.outputProblem);
    if (stages.converted == 0 && stages.kept == 0 && !result.interrupted)
      return Fatal(job.input, "no frame could be converted");
    return true;
  }

  void ToFrames() {
    if (::mkdir(job.output.c_str(), 0777) != 0 && errno != EEXIST) {
      Fatal(job.output, platform::ErrorText(errno));
      return;
    }
    if (std::string problem = FolderProblem(job.output); !problem.empty()) {
      Fatal(job.output, problem);
      return;
    }
    if (::access(job.output.c_str(), W_OK | X_OK) != 0) {
      Fatal(job.output, "cannot be written: " + platform::ErrorText(errno));
      return;
    }
    // Frames that could not be made are told one by one; when none was made for that reason
    // alone, the run as a whole did not fail.
    PipelineResult result;
    if (!Pass(result) && !result.readFailed && stages.failed > 0) {
      summary.fatalFile.clear();
      summary.fatalReason.clear();
    }
  }

  void ToStill() {
    PipelineResult result;
    Pass(result);
  }

  // A stopped run still finishes the movie: the frames made so far, playable, only shorter. A
  // run stopped before its first frame leaves nothing.
  bool ToVideo(platform::FileReplacement& file) {
    media::VideoSettings settings;
    settings.formatName = media::VideoFormatFor(job.output);
    if (settings.formatName == nullptr)
      return Fatal(job.output, "not a video file name (.mp4, .mkv, .mov or .webm)");
    settings.width = mosaicWidth;
    settings.height = mosaicHeight;
    settings.timeBase = input.timeBase;
    settings.frameRate = input.frameRate;
    settings.crf = job.crf;
    settings.preset = job.preset;
    media::Failure failure;
    auto writer =
        media::FootageWriter::Open(file.Descriptor(), settings, input.reader.get(), failure);
    if (!writer) return Fatal(job.output, media::Describe(failure));
    if (const media::Failure unused = writer->AudioUnused(); !unused.Ok())
      observer.Warn(job.input + ": warning: " + media::Describe(unused) +
                    "; the movie is made without its sound");
    if (input.reader) input.reader->SendAudioTo(writer->Audio());
    stages.video = writer.get();
    PipelineResult result;
    if (!Pass(result) || stages.converted == 0) return false;
    if (failure = writer->Finish(); !failure.Ok())
      return Fatal(job.output, media::Describe(failure));
    const std::vector<double> repaired = writer->TimingRepairPlaces();
    for (const double seconds : repaired)
      observer.Warn(job.input + ": warning: damaged timing at " + media::TimeText(seconds) +
                    " repaired");
    if (const std::int64_t more = writer->TimingRepairCount() - std::int64_t(repaired.size());
        more > 0)
      observer.Warn(job.input + ": warning: damaged timing repaired at " + std::to_string(more) +
                    " more places");
    const media::AudioLosses lost = writer->AudioLost();
    if (lost.damaged > 0)
      observer.Warn(job.input + ": warning: " + std::to_string(lost.damaged) +
                    " damaged audio packets left out");
    if (lost.failures > 0)
      observer.Warn(job.input + ": warning: " + std::to_string(lost.failures) +
                    " pieces of the sound left out (" + media::Describe(lost.first) + ")");
    return true;
  }

  // Two passes: the first gathers every frame's colours into one palette, the second maps the
  // frames onto it. A run stopped in the first leaves nothing; in the second, a shorter GIF.
  bool ToGif(platform::FileReplacement& file) {
    media::Failure failure;
    auto palette = media::PaletteMaker::Open(mosaicWidth, mosaicHeight, failure);
    if (!palette) return Fatal(job.output, media::Describe(failure));
    stages.palette = palette.get();
    PipelineResult result;
    if (!Pass(result)) return false;
    if (result.interrupted) {
      summary.converted = 0;
      return false;
    }
    platform::Image colours;
    if (failure = palette->Finish(colours); !failure.Ok())
      return Fatal(job.output, media::Describe(failure));
    stages.palette = nullptr;
    palette.reset();

    auto gif =
        media::GifWriter::Open(file.Descriptor(), mosaicWidth, mosaicHeight, colours, failure);
    if (!gif) return Fatal(job.output, media::Describe(failure));
    if (input.reader) {
      std::string reason;
      input.reader = media::FootageReader::Open(job.input, reason, FootagePixelLimit(job));
      if (!input.reader) return Fatal(job.input, reason);
    }
    stages.gif = gif.get();
    stages.Restart();
    if (!Pass(result) || stages.converted == 0) return false;
    failure = gif->Finish(stages.GifEnd());
    return failure.Ok() || Fatal(job.output, media::Describe(failure));
  }
};

// Frames expected: the input's, one for a still, those under a GIF's rate cap twice (once for
// the palette, once for the file).
std::int64_t ExpectedFrames(const FootageJob& job, const FootageInput& input) {
  std::int64_t expected = input.expected;
  if (job.outputKind == OutputKind::Still) return 1;
  if (job.outputKind == OutputKind::Gif) {
    const double rate = input.frameRate.Value();
    if (rate > job.gifMaxRate && job.gifMaxRate > 0)
      expected = std::llround(double(expected) * job.gifMaxRate / rate);
    expected *= 2;
  }
  return expected;
}

} // namespace

FootageSummary ConvertFootage(const FootageJob& job, const mosaic::ShadeTable& shades,
                              FootageObserver& observer) {
  FootageSummary summary;
  FootageInput input;
  if (std::string file, reason; !OpenFootageInput(job, input, file, reason)) {
    summary.fatalFile = file;
    summary.fatalReason = reason;
    return summary;
  }
  const BrickCount bricks = ChooseBricks(job, input);
  if (bricks.wide < 1 || bricks.high < 1 || bricks.wide > mosaic::MaxFrameSide ||
      bricks.high > mosaic::MaxFrameSide) {
    summary.fatalFile = job.input;
    summary.fatalReason = "a mosaic of " + std::to_string(bricks.wide) + " x " +
                          std::to_string(bricks.high) + " bricks is too large (at most " +
                          std::to_string(mosaic::MaxFrameSide) + " on a side)";
    return summary;
  }
  // The encoders' own limits, told before any work.
  if (job.outputKind == OutputKind::Video || job.outputKind == OutputKind::Gif) {
    const char* formatName = media::VideoFormatFor(job.output);
    const media::EncoderLimit limit = job.outputKind == OutputKind::Gif
                                          ? media::EncoderLimit{"gif", media::GifLargestSide}
                                          : media::VideoEncoderLimit(formatName);
    const int most = limit.largestSide / mosaic::BrickSize;
    if (bricks.wide > most || bricks.high > most) {
      summary.fatalFile = job.output;
      summary.fatalReason = "a mosaic of " + std::to_string(bricks.wide) + " x " +
                            std::to_string(bricks.high) + " bricks is too large for " +
                            limit.encoder + " (at most " + std::to_string(most) + " on a side)";
      return summary;
    }
  }
  // The least a run needs: one frame as FootagePixelLimit counts it, with its mosaic in flight.
  if (std::uint64_t(input.width) * std::uint64_t(input.height) * FootageBytesPerPixel +
          MosaicBytesInFlight(bricks) >
      FrameMemoryLimit(job)) {
    summary.fatalFile = job.input;
    summary.fatalReason = "not enough memory for its mosaic";
    return summary;
  }
  // A folder's frames made into frames without --bricks keep each its own size.
  const bool resample =
      !(job.inputIsFolder && job.bricks.wide <= 0 && job.outputKind == OutputKind::Frames);
  FootageStages stages(job, input, bricks, resample, observer);
  Conversion conversion{job,
                        shades,
                        observer,
                        input,
                        stages,
                        summary,
                        bricks.wide * mosaic::BrickSize,
                        bricks.high * mosaic::BrickSize};
  observer.Expect(std::int32_t(std::clamp<std::int64_t>(ExpectedFrames(job, input), 0, INT32_MAX)));

  switch (job.outputKind) {
  case OutputKind::Frames: conversion.ToFrames(); return summary;
  case OutputKind::Still: conversion.ToStill(); return summary;
  case OutputKind::Video:
  case OutputKind::Gif: break;
  }
  // Movies and GIFs go into a temporary file beside their name, renamed over it only once
  // complete; on any failure it is removed and an older file of that name stays as it was.
  platform::FileReplacement file(job.output);
  if (!file.Opened().Ok()) {
    conversion.Fatal(job.output, platform::Describe(file.Opened()));
    return summary;
  }
  const bool made =
      job.outputKind == OutputKind::Video ? conversion.ToVideo(file) : conversion.ToGif(file);
  if (!made) return summary;
  if (const platform::ReplaceResult committed = file.Commit(); !committed.Ok())
    conversion.Fatal(job.output, platform::Describe(committed));
  return summary;
}

} // namespace vodu::convert
