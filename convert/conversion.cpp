#include "convert/conversion.h"

#include <algorithm>
#include <climits>

#include "convert/output_format.h"
#include "convert/palette_step.h"
#include "convert/parts_output.h"
#include "convert/pipeline.h"
#include "convert/split.h"
#include "media/encoder_memory.h"

namespace vodu::convert {
namespace {

ConvertSummary& Fatal(ConvertSummary& summary, std::string file, std::string reason) {
  summary.fatalFile = std::move(file);
  summary.fatalReason = std::move(reason);
  return summary;
}

std::string SizeText(BrickCount bricks) {
  return std::to_string(bricks.wide) + " x " + std::to_string(bricks.high);
}

// Workers beyond a folder's frames would have nothing to do, except with --fast, where they
// compress bands of the last frames.
int PipelineWorkers(const Job& job, std::int64_t frames) {
  const int workers = std::max(1, Workers(job));
  if (!job.inputIsFolder || (job.fast && job.outputKind == OutputKind::Frames)) return workers;
  return int(std::clamp<std::int64_t>(workers, 1, std::max<std::int64_t>(frames, 1)));
}

// The parts, of at most parts, whose frames and encoders on their automatic threads all fit in
// limit beside one another: each part takes limit / parts.
int PartsWithin(const Job& job, BrickCount bricks, std::uint64_t frameBytes, std::uint64_t limit,
                int parts) {
  const OutputFormat* format = FormatOfName(job.output);
  if (format == nullptr || format->kind != OutputKind::Video) return 1;
  media::VideoSettings settings;
  settings.videoCodec = format->videoCodec;
  settings.width = bricks.wide * mosaic::BrickSize;
  settings.height = bricks.high * mosaic::BrickSize;
  settings.preset = job.preset;
  const std::uint64_t part = 2 * frameBytes + ProgramBytes + media::EncoderBytes(settings, 0);
  while (parts > 1 && limit != 0 && std::uint64_t(parts) * part > limit)
    --parts;
  return parts;
}

} // namespace

ConvertSummary Convert(const Job& job, const mosaic::ShadeTable& shades,
                       ConvertObserver& observer) {
  ConvertSummary summary;
  const std::uint64_t limit = MemoryLimitOf(job);
  SourceFailure sourceFailure;
  const std::unique_ptr<FrameSource> source = OpenSource(job, limit, observer, sourceFailure);
  if (!source) return Fatal(summary, sourceFailure.file, sourceFailure.reason);
  const SourceFacts& facts = source->Facts();

  BrickCount bricks;
  std::uint64_t frameBytes = 0; // the least one frame in flight takes
  if (!BricksPerFrame(job)) {
    bricks = ChooseBricks(job, facts.width, facts.height);
    if (!BricksFit(bricks))
      return Fatal(summary, job.input,
                   "a mosaic of " + SizeText(bricks) + " bricks is too large (at most " +
                       std::to_string(MaxBrickSide) + " on a side)");
    // The encoder's own limit, told before any work.
    if (const OutputFormat* format = FormatOfName(job.output);
        format != nullptr && format->kind == job.outputKind && format->largestSide > 0) {
      const int most = format->largestSide / mosaic::BrickSize;
      if (bricks.wide > most || bricks.high > most)
        return Fatal(summary, job.output,
                     "a mosaic of " + SizeText(bricks) + " bricks is too large for " +
                         format->videoCodec + " (at most " + std::to_string(most) + " on a side)");
    }
    // The least a run needs: one frame as the reader counts it, with its mosaic in flight, as
    // much again for what the decoder, the reader and the workers keep beside it (reference
    // pictures, pictures kept for reuse, each worker's mosaic), and the program itself.
    frameBytes = std::uint64_t(facts.width) * std::uint64_t(facts.height) * FootageBytesPerPixel +
                 MosaicBytesInFlight(bricks);
    if (2 * frameBytes + ProgramBytes > limit)
      return Fatal(summary, job.input, "not enough memory for its mosaic");
    source->SetBricks(bricks);
  }
  if (job.splitFrom > 1) {
    const int parts =
        PartsWithin(job, bricks, frameBytes, limit, PartsFor(job, job.splitFrom, facts.expected));
    if (parts > 1) {
      summary.longEnoughToSplit = parts;
      return summary;
    }
  }

  if (const std::string problem = PartsProblem(job, facts.expected); !problem.empty())
    return Fatal(summary, job.input, problem);

  OutputFailure outputFailure;
  const std::unique_ptr<Output> output =
      OpenOutput({job, *source, bricks, observer, limit, frameBytes}, outputFailure);
  if (!output) return Fatal(summary, outputFailure.file, outputFailure.reason);
  observer.Expect(
      std::int32_t(std::clamp<std::int64_t>(output->ExpectedFrames(facts.expected), 0, INT32_MAX)));

  PipelineSettings settings;
  settings.memoryBudget = FramesBudget(
      job.memoryBudget != 0 ? job.memoryBudget : DefaultMemoryBudget(), limit, output->HeldBytes());
  // Each worker keeps its mosaic and its output's buffers from frame to frame, in flight or not:
  // no more workers than their frames fit in the budget.
  settings.workers = WorkersWithin(PipelineWorkers(job, facts.expected), settings.memoryBudget,
                                   frameBytes, output->WorkerBytes());
  settings.depth = 2 * settings.workers + 2;
  settings.stop = job.stop;
  // Footage is one scene from frame to frame; a folder's frames are mapped each on its own.
  std::unique_ptr<PaletteStep> palette;
  if (job.loadedPalette != nullptr) {
    palette = std::make_unique<PaletteStep>(*job.loadedPalette, job.mapping, !job.inputIsFolder);
    settings.palette = palette.get();
  }
  for (int pass = 0; pass < output->Passes(); ++pass) {
    if (std::string file, reason; pass > 0 && !output->NextPass(file, reason))
      return Fatal(summary, file, reason);
    if (palette) palette->Restart();
    const PipelineResult result = RunPipeline(*source, *output, shades, settings, observer);
    summary = result.counts;
    if (job.inputIsFolder)
      summary.notStarted =
          std::int32_t(facts.expected) - summary.converted - summary.failed - summary.kept;
    if (result.threadFailed) return Fatal(summary, job.input, result.threadProblem);
    if (result.readFailed) {
      summary.partNotExact = source->Part().census != nullptr;
      return Fatal(summary, job.input, result.readProblem);
    }
    if (result.takeFailed) return Fatal(summary, job.output, output->Problem());
    const bool none = summary.converted == 0 && summary.kept == 0;
    // Frames that could not be made are told one by one; when a folder of frames got none for
    // that reason alone, the run as a whole did not fail.
    if (none && !summary.interrupted &&
        !(job.outputKind == OutputKind::Frames && summary.failed > 0))
      return Fatal(summary, job.input, "no frame could be converted");
    if (none) return summary; // stopped before the first frame: nothing is left
    if (summary.interrupted && pass + 1 < output->Passes()) {
      summary.converted = 0;
      return summary;
    }
  }
  if (std::string file, reason; !output->Finish(file, reason)) return Fatal(summary, file, reason);
  if (palette && WantsParts(job)) {
    std::string file;
    if (const std::string problem = WriteParts(job, palette->First(), file, summary.unwritten);
        !problem.empty())
      return Fatal(summary, file, problem);
  }
  return summary;
}

} // namespace vodu::convert
