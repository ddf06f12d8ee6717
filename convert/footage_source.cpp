// Footage as a source: the reading thread demuxes and decodes, the workers reduce and render.
#include <algorithm>
#include <climits>

#include "convert/palette_step.h"
#include "convert/source.h"
#include "convert/split.h"
#include "media/range_reader.h"

namespace vodu::convert {
namespace {

// Reads in one of two ways, fixed by Open(): with ranged_ set, Next() takes frames from the range
// reader; without it, Next() reads from reader_ and filters by job_.range. Open() has to succeed
// first, and SetBricks() must come before BytesInFlight() and Render(), which use bricks_. job_
// and observer_ are references, so both must outlive the source.
class FootageSource final : public FrameSource {
public:
  FootageSource(const Job& job, std::uint64_t frameLimit, ConvertObserver& observer)
      : job_(job), limit_(frameLimit), observer_(observer) {}

  bool Open(std::string& reason) {
    media::Failure failure;
    reader_ = media::FootageReader::Open(job_.input, failure, FootagePixelLimit(limit_));
    if (!reader_) {
      reason = media::Describe(failure);
      return false;
    }
    // Needs reader_ already open, since the range reader is built over it.
    if (job_.part.count > 0 && !OpenPart(reason)) return false;
    const media::FootageInfo& info = reader_->Info();
    // Bricks are square: the brick count follows the picture as it is shown.
    facts_.width = info.shownWidth;
    facts_.height = info.shownHeight;
    facts_.timeBase = info.timeBase;
    facts_.frameRate = info.frameRate;
    facts_.expected = info.expectedFrames;
    // With 100 frames expected and a range of 50 from frame 30, 100 becomes 70 and is then capped
    // to 50. A range starting past the expected end leaves 1, not zero or less; an expected count
    // of 0 is left alone here.
    if (facts_.expected > 0 && job_.range.first > 0)
      facts_.expected = std::max<std::int64_t>(facts_.expected - job_.range.first, 1);
    if (job_.range.count >= 0 && facts_.expected > job_.range.count)
      facts_.expected = job_.range.count;
    // A part's length comes from the counted frames, so it replaces the estimate worked out above.
    if (ranged_) facts_.expected = range_.count;
    return true;
  }

  // A part is read as its exact range of frames: the input's frames counted first (or the
  // count the job brings), then only the range decoded, from the keyframe before it.
  bool OpenPart(std::string& reason) {
    const media::FrameCensus* census = job_.census;
    if (census == nullptr) {
      media::Failure failure;
      // Counting runs through a reader of its own, so reader_ has not been moved from its start
      // when the range reader takes it over.
      std::unique_ptr<media::FootageReader> counter =
          media::FootageReader::Open(job_.input, failure, FootagePixelLimit(limit_));
      if (!counter) {
        reason = media::Describe(failure);
        return false;
      }
      if (!media::TakeCensus(*counter, ownCensus_, reason)) return false;
      census = &ownCensus_;
    }
    const auto frames = std::int64_t(census->frames.size());
    // Every part needs at least one frame: 3 frames cannot be split into 4 parts.
    if (frames < job_.part.count) {
      reason = TooFewFramesText(frames, job_.part.count);
      return false;
    }
    // Part() hands this pointer on, so it refers to the job's census or to the member ownCensus_,
    // never to a local.
    census_ = census;
    range_ = media::PartRange(frames, job_.part.index, job_.part.count);
    ranged_ = std::make_unique<media::RangeReader>(*reader_, *census_, range_);
    return true;
  }

  const SourceFacts& Facts() const override { return facts_; }
  void SetBricks(BrickCount bricks) override { bricks_ = bricks; }

  media::ReadStep Next(PipelineFrame& frame, std::string& problem) override {
    const auto warn = [this](const std::string& text) { Warn(text); };
    if (ranged_) {
      const media::ReadStep step = ranged_->Next(frame.source, warn);
      if (step == media::ReadStep::Failed) problem = ranged_->Problem();
      // The index is 64 bits wide and the frame number 32, so larger indices all become INT32_MAX
      // instead of wrapping to negative numbers.
      frame.outcome.frameNumber =
          std::int32_t(std::min<std::int64_t>(frame.source.index, INT32_MAX));
      return step;
    }
    for (;;) {
      const media::ReadStep step = reader_->Next(frame.source, warn);
      if (step == media::ReadStep::Failed) problem = media::Describe(reader_->Problem());
      if (step != media::ReadStep::Frame) return step;
      const std::int64_t index = frame.source.index;
      // For a range of 50 from frame 30, frames 0 to 29 are read and passed over, 30 to 79 are
      // returned, and reading frame 80 gives End. A negative count means no upper end.
      if (job_.range.count >= 0 && index >= job_.range.first + job_.range.count)
        return media::ReadStep::End;
      if (index < job_.range.first) continue;
      frame.outcome.frameNumber = std::int32_t(std::min<std::int64_t>(index, INT32_MAX));
      return step;
    }
  }

  std::uint64_t BytesInFlight(const PipelineFrame& frame) const override {
    return FootageFrameBytes(frame.source.image.ByteSize(), bricks_);
  }

  std::optional<BrickCount> BricksBeforeReading(const PipelineFrame&) const override {
    return bricks_;
  }

  // Const because several workers render at once: what changes is kept in frame and tools, while
  // bricks_ is only read.
  void Render(PipelineFrame& frame, WorkerTools& tools) const override {
    const platform::Image& source = frame.source.image;
    engine::BrickMap map;
    // The map stays empty without a palette. It captures by reference, so it is valid only during
    // this call.
    if (tools.palette != nullptr)
      map = [&](platform::Image& picture) { tools.palette->Map(picture, frame.order); };
    const mosaic::RenderResult result =
        tools.captureOnly
            ? engine::CaptureAtBricks(source, bricks_, tools.renderer, tools.reduction, map)
            : engine::RenderAtBricks(source, bricks_, tools.renderer, tools.reduction,
                                     tools.slots.brick, map);
    // Tells the output where to look: in the renderer's grid, or in the worker's brick slot, which
    // the capture call is not given.
    frame.inGrid = tools.captureOnly;
    if (result == mosaic::RenderResult::Rendered) return;
    // The message about reducing fits only when the picture's size differs from the brick count; a
    // 64 x 48 picture for 64 x 48 bricks gets the general text.
    const bool reduced = source.Width() != bricks_.wide || source.Height() != bricks_.high;
    FailFrame(frame.outcome, job_.input,
              result == mosaic::RenderResult::NoMemory && reduced
                  ? "not enough memory to reduce the frame to " + std::to_string(bricks_.wide) +
                        " x " + std::to_string(bricks_.high) + " bricks"
                  : std::string(mosaic::Describe(result)));
  }

  bool Restart(std::string& problem) override {
    // The range reader goes first because it works over *reader_. Open() then rebuilds both and
    // the facts, counting a part's frames again if the job brings no census; bricks_ is kept.
    ranged_.reset();
    reader_.reset();
    warnings_ = 0;
    return Open(problem);
  }

  media::FootageReader* Reader() override { return reader_.get(); }
  SourcePart Part() const override { return {census_, range_}; }

private:
  // Badly damaged footage can give a warning a frame; after MaxWarnings the rest are summed up
  // in one last line. On the reading thread only.
  void Warn(const std::string& text) {
    ++warnings_;
    if (warnings_ <= MaxWarnings) observer_.Warn(job_.input + ": warning: " + text);
    // The first 20 warnings pass through, the 21st gives this line instead, and later ones are
    // silent until Restart() zeroes the count.
    if (warnings_ == MaxWarnings + 1)
      observer_.Warn(job_.input + ": warning: more damage follows; it is not told frame by frame");
  }

  static constexpr int MaxWarnings = 20;

  const Job& job_;
  const std::uint64_t limit_;
  ConvertObserver& observer_;
  std::unique_ptr<media::FootageReader> reader_;
  media::FrameCensus ownCensus_;
  const media::FrameCensus* census_ = nullptr; // job_.census or ownCensus_, for a part
  media::FrameRange range_;
  // Declared after reader_ so that it is destroyed before the reader it refers to.
  std::unique_ptr<media::RangeReader> ranged_; // over reader_, for a part
  SourceFacts facts_;
  BrickCount bricks_;
  int warnings_ = 0;
};

} // namespace

std::unique_ptr<FrameSource> OpenFolderSource(const Job& job, std::uint64_t frameLimit,
                                              SourceFailure& failure);

// Returns null with failure filled in when the input cannot be opened. The footage source keeps a
// reference to job, so job must outlive it.
std::unique_ptr<FrameSource> OpenSource(const Job& job, std::uint64_t frameLimit,
                                        ConvertObserver& observer, SourceFailure& failure) {
  if (job.inputIsFolder) return OpenFolderSource(job, frameLimit, failure);
  auto source = std::make_unique<FootageSource>(job, frameLimit, observer);
  if (!source->Open(failure.reason)) {
    failure.file = job.input;
    return nullptr;
  }
  return source;
}

} // namespace vodu::convert
