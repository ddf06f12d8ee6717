// A frame folder's sequence as a source: the reading thread names the frames in order, each
// worker reads its frame's file itself, so PNG decoding runs on every core.
#include <algorithm>
#include <optional>

#include "convert/folder.h"
#include "convert/palette_step.h"
#include "convert/source.h"
#include "frames/complete_frame.h"
#include "frames/fast_png_encoder.h"
#include "mosaic/brick_painter.h"

namespace vodu::convert {
namespace {

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

class FolderSource final : public FrameSource {
public:
  FolderSource(const Job& job, std::uint64_t frameLimit)
      : job_(job), limit_(frameLimit), perFrame_(BricksPerFrame(job)),
        reduces_(!perFrame_ || job.bricks.wide > 0) {
    const std::int64_t first = std::clamp<std::int64_t>(job.range.first, 0, job.frameCount);
    std::int64_t count = job.frameCount - first;
    if (job.range.count >= 0) count = std::min(count, job.range.count);
    first_ = std::int32_t(first);
    count_ = std::int32_t(count);
  }

  // The movie's rate, and the first frame's size for the brick count of a whole run.
  bool Open(SourceFailure& failure) {
    const std::string first = frames::SourceFrameName(job_.firstFrame + first_);
    if (count_ <= 0) {
      failure = {job_.input, "no " + first + " to convert"};
      return false;
    }
    facts_.frameRate = media::ApproximateRate(job_.folderRate > 0 ? job_.folderRate : 25);
    if (facts_.frameRate.num <= 0) facts_.frameRate = {25, 1};
    facts_.timeBase = {facts_.frameRate.den, facts_.frameRate.num};
    facts_.expected = count_;
    if (perFrame_) return true;
    platform::Image image;
    const frames::FrameRead read = frames::ReadFrame(PathInFolder(job_.input, first), image);
    if (!frames::Succeeded(read.result)) {
      failure = {first, ReadProblem(read)};
      return false;
    }
    facts_.width = image.Width();
    facts_.height = image.Height();
    return true;
  }

  const SourceFacts& Facts() const override { return facts_; }
  void SetBricks(BrickCount bricks) override { bricks_ = bricks; }

  bool AtEnd() const override { return next_ >= count_; }

  media::ReadStep Next(PipelineFrame& frame, std::string&) override {
    if (next_ >= count_) return media::ReadStep::End;
    const std::int32_t index = next_++;
    frame.source.index = index;
    frame.source.time = index; // the time base is one frame period
    frame.source.duration = 1;
    frame.outcome.frameNumber = job_.firstFrame + first_ + index;
    return media::ReadStep::Frame;
  }

  // A frame's own memory is held by its worker while it is worked; what the output keeps of it
  // after that is counted from its reading.
  std::uint64_t BytesInFlight(const PipelineFrame&) const override {
    return perFrame_ ? 0 : MosaicBytesInFlight(bricks_);
  }

  std::optional<BrickCount> BricksBeforeReading(const PipelineFrame& frame) const override {
    if (!perFrame_) return bricks_;
    const std::optional<frames::PictureSize> size =
        frames::PngHeaderSize(PathInFolder(job_.input, SourceName(frame)));
    if (!size) return std::nullopt;
    const BrickCount count = ChooseBricks(job_, size->width, size->height);
    if (!BricksFit(count)) return std::nullopt;
    return count;
  }

  void Render(PipelineFrame& frame, WorkerTools& tools) const override {
    const std::string name = SourceName(frame);
    std::optional<mosaic::RenderResult> refused;
    BrickCount count;
    const auto gate = [&](const frames::FrameRead& read,
                          const platform::Image& source) -> std::optional<BrickCount> {
      if (!frames::Succeeded(read.result)) return std::nullopt;
      count = perFrame_ ? ChooseBricks(job_, source.Width(), source.Height()) : bricks_;
      if (!BricksFit(count)) {
        refused = mosaic::RenderResult::TooLarge;
        return std::nullopt;
      }
      if (!MakeRoom(tools, count, source)) {
        refused = mosaic::RenderResult::NoMemory;
        return std::nullopt;
      }
      return count;
    };
    engine::BrickMap map;
    if (tools.palette != nullptr)
      map = [&](platform::Image& picture) { tools.palette->Map(picture, frame.order); };
    const engine::FrameStep step =
        engine::ReadAndRender(PathInFolder(job_.input, name), tools.slots, tools.renderer, gate,
                              reduces_ ? &tools.reduction : nullptr, map);
    if (!frames::Succeeded(step.read.result))
      return FailFrame(frame.outcome, name, ReadProblem(step.read));
    const mosaic::RenderResult result = refused ? *refused : step.render.value();
    if (result != mosaic::RenderResult::Rendered)
      return FailFrame(frame.outcome, name, RenderProblem(result, count, tools.slots.source));
    if (step.read.result == frames::ReadResult::DecodedPartly) {
      frame.outcome.status = FrameStatus::ConvertedDamaged;
      frame.outcome.fileName = name;
      frame.outcome.reason = frames::Describe(step.read.result);
    }
  }

  bool Restart(std::string&) override {
    next_ = 0;
    return true;
  }

private:
  std::string SourceName(const PipelineFrame& frame) const {
    return frames::SourceFrameName(frame.outcome.frameNumber);
  }

  // Reserves, on the worker, what rendering a mosaic of count bricks from source takes. The
  // renderer reuses the mosaic while the frame size stays; when it changes, the old one goes
  // before waiting for room for the new one. False, reserving nothing, when that is more than
  // one frame may take.
  bool MakeRoom(WorkerTools& tools, BrickCount count, const platform::Image& source) const {
    const std::uint64_t sourceBytes =
        reduces_ ? std::uint64_t(source.Width()) * std::uint64_t(source.Height()) * 4u : 0;
    const std::uint64_t grid = tools.renderer.Grid().BytesFor(count.wide, count.high);
    std::uint64_t bytes = sourceBytes + grid;
    if (perFrame_) {
      const bool fast = job_.fast && job_.outputKind == OutputKind::Frames;
      bytes += FrameBytes(count.wide, count.high) +
               (fast ? frames::FastPngWorkingBytes(mosaic::BrickSize * count.wide,
                                                   mosaic::BrickSize * count.high)
                     : 0);
      if (limit_ != 0 && bytes > limit_) return false;
    }
    if (!tools.hold.Holds(bytes)) {
      tools.slots.brick.Release();
      if (job_.fast) frames::ReleaseFastPngMemory();
      if (!tools.hold.Set(bytes)) return false;
    }
    return true;
  }

  // A frame rendered at its own size names its pixels; one reduced first names both sizes.
  std::string RenderProblem(mosaic::RenderResult result, BrickCount count,
                            const platform::Image& source) const {
    std::string text = mosaic::Describe(result);
    if (reduces_)
      return text + " (" + SizeText(count.wide, count.high) + " bricks from " +
             SizeText(source.Width(), source.Height()) + " pixels)";
    if (result == mosaic::RenderResult::TooLarge || result == mosaic::RenderResult::NoMemory)
      text += " (" + SizeText(source.Width(), source.Height()) + " pixels)";
    return text;
  }

  const Job& job_;
  const std::uint64_t limit_;
  const bool perFrame_;    // each frame its own brick count (frames of a folder into frames)
  const bool reduces_;     // frames are reduced to a brick count, not rendered at their size
  std::int32_t first_ = 0; // the range's first frame, counted from job_.firstFrame
  std::int32_t count_ = 0;
  std::int32_t next_ = 0; // on the reading thread
  BrickCount bricks_;
  SourceFacts facts_;
};

} // namespace

std::unique_ptr<FrameSource> OpenFolderSource(const Job& job, std::uint64_t frameLimit,
                                              SourceFailure& failure) {
  auto source = std::make_unique<FolderSource>(job, frameLimit);
  if (!source->Open(failure)) return nullptr;
  return source;
}

} // namespace vodu::convert
