#include "convert/conversion.h"

#include <algorithm>
#include <climits>

#include "convert/output_format.h"
#include "convert/pipeline.h"
#include "platform/memory_limit.h"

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

} // namespace

ConvertSummary Convert(const Job& job, const mosaic::ShadeTable& shades,
                       ConvertObserver& observer) {
  ConvertSummary summary;
  const std::uint64_t limit = job.memoryLimit != 0 ? job.memoryLimit : platform::MemoryLimit();
  SourceFailure sourceFailure;
  const std::unique_ptr<FrameSource> source = OpenSource(job, limit, observer, sourceFailure);
  if (!source) return Fatal(summary, sourceFailure.file, sourceFailure.reason);
  const SourceFacts& facts = source->Facts();

  BrickCount bricks;
  if (!BricksPerFrame(job)) {
    bricks = ChooseBricks(job, facts.width, facts.height);
    if (!BricksFit(bricks))
      return Fatal(summary, job.input,
                   "a mosaic of " + SizeText(bricks) + " bricks is too large (at most " +
                       std::to_string(MaxBrickSide) + " on a side)");
    // The least a run needs: one frame as the reader counts it, with its mosaic in flight.
    if (std::uint64_t(facts.width) * std::uint64_t(facts.height) * FootageBytesPerPixel +
            MosaicBytesInFlight(bricks) >
        limit)
      return Fatal(summary, job.input, "not enough memory for its mosaic");
    source->SetBricks(bricks);
  }

  OutputFailure outputFailure;
  const std::unique_ptr<Output> output =
      OpenOutput({job, *source, bricks, observer}, outputFailure);
  if (!output) return Fatal(summary, outputFailure.file, outputFailure.reason);
  observer.Expect(
      std::int32_t(std::clamp<std::int64_t>(output->ExpectedFrames(facts.expected), 0, INT32_MAX)));

  PipelineSettings settings;
  settings.workers = PipelineWorkers(job, facts.expected);
  settings.depth = 2 * settings.workers + 2;
  settings.memoryBudget = job.memoryBudget != 0 ? job.memoryBudget : DefaultMemoryBudget();
  settings.stop = job.stop;
  for (int pass = 0; pass < output->Passes(); ++pass) {
    if (std::string file, reason; pass > 0 && !output->NextPass(file, reason))
      return Fatal(summary, file, reason);
    const PipelineResult result = RunPipeline(*source, *output, shades, settings, observer);
    summary = result.counts;
    if (job.inputIsFolder)
      summary.notStarted =
          std::int32_t(facts.expected) - summary.converted - summary.failed - summary.kept;
    if (result.threadFailed) return Fatal(summary, job.input, result.threadProblem);
    if (result.readFailed) return Fatal(summary, job.input, result.readProblem);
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
  return summary;
}

} // namespace vodu::convert
