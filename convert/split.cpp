#include "convert/split.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "convert/memory_budget.h"
#include "convert/movie_warnings.h"
#include "convert/output_format.h"
#include "media/footage_reader.h"
#include "media/frame_census.h"
#include "media/part_join.h"
#include "platform/file_replace.h"

namespace vodu::convert {
namespace {

// Processors one stream keeps busy: libx264 alone keeps 7 to 9 of this 15-processor host's busy,
// however many threads it is given, and decoding beside it slows it. Two encoders, each with
// every worker and its automatic threads, made a minute of footage 0.86 to 0.89 of one stream's
// time here on 15 processors; 30 s of 1080p took 0.93 to 0.98 on 15, 0.98 on 12 and lost on 8
// and 4 (1.07, 1.10), where one encoder fills the machine (bench/README.md).
constexpr int CoresPerPart = 7;
// A part is worth its encoder's start, lookahead and join only over enough frames: 1500 frames
// of 1080p or 720p in 2 parts took 0.86 to 0.89 of one stream's time, 750 frames 0.94 to 1.04
// and 250 frames nothing gained. A default split takes parts of at least this many (a minute
// of footage at 25 frames a second for 2); --split N of at least MinFramesPerPart.
constexpr int DefaultFramesPerPart = 750;
constexpr int MinFramesPerPart = 50; // fewer make the parts' start and join count too much

// The parts' frames told to the observer as one run's: the total once, every frame as it is.
class SplitObserver final : public ConvertObserver {
public:
  SplitObserver(ConvertObserver& observer, std::int64_t frames)
      : observer_(observer), frames_(frames) {}
  void FrameDone(const FrameOutcome& outcome) override { observer_.FrameDone(outcome); }
  void Expect(std::int32_t) override {
    if (!expected_.exchange(true))
      observer_.Expect(std::int32_t(std::min<std::int64_t>(frames_, INT32_MAX)));
  }
  void Warn(const std::string& text) override { observer_.Warn(text); }

private:
  ConvertObserver& observer_;
  const std::int64_t frames_;
  std::atomic<bool> expected_{false};
};

} // namespace

int SplitByDefault(int cores) { return std::clamp(cores / CoresPerPart, 1, MaxParts); }

bool FramesHoldOver(const Job& job) {
  return !job.inputIsFolder && !job.palette.empty() &&
         (job.mapping.hold > 0 || job.mapping.dither == mosaic::DitherMode::Diffuse);
}

int SplitParts(const Job& job, int cores) {
  if (job.inputIsFolder || job.outputKind != OutputKind::Video || job.part.count > 0 ||
      FramesHoldOver(job))
    return 1;
  return job.split > 0 ? job.split : SplitByDefault(cores);
}

std::string TooFewFramesText(std::int64_t frames, int parts) {
  return "it has " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
         ", fewer than its " + std::to_string(parts) + " parts";
}

int PartsFor(const Job& job, int parts, std::int64_t frames) {
  const int least = job.split > 0 ? MinFramesPerPart : DefaultFramesPerPart;
  return int(std::clamp<std::int64_t>(frames / least, 1, parts));
}

std::string SplitHelp(int cores) {
  const int parts = SplitByDefault(cores);
  return "Default: " + std::to_string(parts) + (parts == 1 ? " part" : " parts") +
         " here, one for each " + std::to_string(CoresPerPart) + " processors,\nfor footage of " +
         std::to_string(DefaultFramesPerPart) + " frames a part or more";
}

ConvertSummary ConvertInParts(const Job& job, int parts, const mosaic::ShadeTable& shades,
                              ConvertObserver& observer) {
  media::FrameCensus census;
  {
    media::Failure failure;
    std::string reason;
    std::unique_ptr<media::FootageReader> counter = media::FootageReader::Open(job.input, failure);
    if (!counter || !media::TakeCensus(*counter, census, reason))
      return Convert(job, shades, observer);
  }
  parts = PartsFor(job, parts, std::int64_t(census.frames.size()));
  if (parts <= 1) return Convert(job, shades, observer);

  // Each part goes into a temporary file beside the output, never under a name of its own: a
  // failure or a stop removes it, and so does the next run for that name after a harder end.
  std::vector<std::unique_ptr<platform::FileReplacement>> files;
  std::vector<Job> jobs(std::size_t(parts), job);
  // Every part takes all the workers and the encoder's automatic threads: shares of them (half
  // each for 2 parts) left each encoder waiting on its own threads and lost to one stream here
  // (1.05 to 1.10 of its time). The memory is shared out.
  const std::uint64_t budget =
      (job.memoryBudget != 0 ? job.memoryBudget : DefaultMemoryBudget()) / std::uint64_t(parts);
  const std::uint64_t limit = MemoryLimitOf(job);
  for (int k = 0; k < parts; ++k) {
    files.push_back(std::make_unique<platform::FileReplacement>(job.output));
    if (!files.back()->Opened().Ok()) {
      ConvertSummary summary;
      summary.fatalFile = job.output;
      summary.fatalReason = platform::Describe(files.back()->Opened());
      return summary;
    }
    Job& part = jobs[std::size_t(k)];
    part.part = {k, parts};
    part.census = &census;
    part.partFile = files.back()->Descriptor();
    part.memoryBudget = std::max<std::uint64_t>(budget, 1);
    part.memoryLimit = limit / std::uint64_t(parts); // 0 (no limit known) stays 0
  }
  SplitObserver told(observer, std::int64_t(census.frames.size()));
  std::vector<ConvertSummary> summaries(static_cast<std::size_t>(parts));
  {
    std::vector<std::jthread> running;
    for (int k = 0; k < parts; ++k)
      running.emplace_back(
          [&, k] { summaries[std::size_t(k)] = Convert(jobs[std::size_t(k)], shades, told); });
  }
  ConvertSummary summary;
  const ConvertSummary* notExact = nullptr; // a part whose footage could not be cut exactly
  for (const ConvertSummary& part : summaries) {
    if (part.partNotExact && notExact == nullptr) notExact = &part;
    summary.converted += part.converted;
    summary.damaged += part.damaged;
    summary.failed += part.failed;
    summary.interrupted = summary.interrupted || part.interrupted;
    summary.workers += part.workers;
    summary.peakInFlight += part.peakInFlight;
    if (summary.fatalReason.empty() && !part.fatalReason.empty()) {
      summary.fatalFile = part.fatalFile;
      summary.fatalReason = part.fatalReason;
    }
  }
  if (notExact != nullptr && !summary.interrupted) {
    // Damaged footage (a frame that does not decode, a file cut off within a frame) cannot be
    // cut exactly; one stream converts it as a run of --split 1 does, skipping what does not
    // decode.
    observer.Warn(job.input + ": warning: " + notExact->fatalReason +
                  "; the movie is made in one stream instead");
    files.clear();
    return Convert(job, shades, observer);
  }
  if (!summary.fatalReason.empty()) return summary;
  std::vector<std::string> paths;
  for (const auto& file : files)
    paths.push_back("/proc/self/fd/" + std::to_string(file->Descriptor()));
  const OutputFormat* format = FormatOfName(job.output);
  if (format == nullptr) {
    summary.fatalFile = job.output;
    summary.fatalReason = "not a video file name";
    return summary;
  }
  // A stopped run still leaves the movie of the frames made from the first on, only shorter;
  // one stopped before part 0 made a frame leaves nothing.
  media::JoinFailure failure;
  std::int64_t joined = 0;
  media::MovieNotes notes;
  if (!media::JoinParts(
          paths, job.input,
          {job.output, format->container, format->audioCodec, summary.interrupted, &joined, &notes},
          failure)) {
    if (summary.interrupted)
      summary.converted = 0;
    else {
      summary.fatalFile = failure.file;
      summary.fatalReason = failure.reason;
    }
  } else {
    for (const std::string& warning : MovieWarnings(job.input, notes))
      observer.Warn(warning);
    if (summary.interrupted)
      summary.converted = std::int32_t(std::min<std::int64_t>(joined, INT32_MAX)); // those kept
  }
  return summary;
}

} // namespace vodu::convert

namespace vodu::convert {

ConvertSummary ConvertHere(const Job& job, const mosaic::ShadeTable& shades,
                           ConvertObserver& observer) {
  const int parts = SplitParts(job, OnlineProcessors());
  if (parts <= 1) return Convert(job, shades, observer);
  if (job.split > 0) return ConvertInParts(job, parts, shades, observer);
  // A default split only for footage long enough for its parts: the one-stream run looks first.
  Job look = job;
  look.splitFrom = parts;
  const ConvertSummary summary = Convert(look, shades, observer);
  return summary.longEnoughToSplit > 1
             ? ConvertInParts(job, summary.longEnoughToSplit, shades, observer)
             : summary;
}

} // namespace vodu::convert
