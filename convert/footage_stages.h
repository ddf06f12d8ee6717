// The footage converter's stages over the pipeline: where frames come from (a footage file
// through the reader, or a frame folder), which are kept (a GIF's rate cap, a still's first
// frame), how each is rendered and readied for its output, and how the output takes them in
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/footage.h"
#include "convert/footage_pipeline.h"
#include "media/footage_reader.h"
#include "media/footage_writer.h"
#include "media/gif_writer.h"

namespace vodu::convert {

struct FootageInput {
  std::unique_ptr<media::FootageReader> reader; // null for a folder
  int width = 0;                                // of the first frame, as shown
  int height = 0;
  media::Rational timeBase{1, 25};  // seconds per tick of the frames' times
  media::Rational frameRate{25, 1}; // frames per second
  std::int64_t expected = 0;        // frames, 0 when unknown
};

// Bytes a footage frame takes for each of its own pixels before it is reduced: the decoder's
// picture with the frames it keeps for reference (about 4), the libraries' padded BGRA copy (4)
// and the frame handed to the workers (4).
inline constexpr std::uint64_t FootageBytesPerPixel = 12;

// The memory one frame of job may take: job.memoryLimit, or MemoryLimit() when that is 0.
std::uint64_t FrameMemoryLimit(const FootageJob& job);

// The most pixels a footage frame of job may have: those whose FootageBytesPerPixel fit in
// FrameMemoryLimit.
std::int64_t FootagePixelLimit(const FootageJob& job);

// A mosaic of bricks counted two and a half times over while its frame is in flight: the
// worker's own, the one handed on (a GIF's or a still's), or its 4:2:0 copy of 1.5 bytes a pixel.
std::uint64_t MosaicBytesInFlight(BrickCount bricks);

// Opens job's input (footage, or the first frame of a folder for its size). False with the file
// at fault and the reason; footage whose frames exceed FootagePixelLimit is refused.
bool OpenFootageInput(const FootageJob& job, FootageInput& input, std::string& file,
                      std::string& reason);

// job.bricks, or the default: a brick for each pixel of a folder's first frame, a brick for each
// 16 x 16 pixels of footage.
BrickCount ChooseBricks(const FootageJob& job, const FootageInput& input);

class FootageStages final : public PipelineStages {
public:
  // resample false: each frame is rendered at its own size (a folder into frames, no --bricks).
  FootageStages(const FootageJob& job, FootageInput& input, BrickCount bricks, bool resample,
                FootageObserver& observer)
      : job_(job), input_(input), bricks_(bricks), resample_(resample), observer_(observer) {}

  // The output the frames go to: one of these is set for a movie or a GIF pass.
  media::FootageWriter* video = nullptr;
  media::PaletteMaker* palette = nullptr; // a GIF's first pass
  media::GifWriter* gif = nullptr;        // its second
  std::int32_t converted = 0;
  std::int32_t kept = 0;
  std::int32_t failed = 0;
  std::string outputProblem; // why the output stopped taking frames

  media::ReadStep Read(PipelineFrame& frame, std::string& problem) override;
  Admission Admit(PipelineFrame& frame) override;
  std::uint64_t FrameBytes(const PipelineFrame& frame) const override;
  void Work(PipelineFrame& frame, WorkerTools& tools) override;
  bool Consume(PipelineFrame& frame) override;
  void WorkerDone(WorkerTools& tools) override;

  // When the last frame read ends, in hundredths of a second from the first frame's start.
  std::int64_t GifEnd() const;

  // For a GIF's second pass, which reads the input again from its start.
  void Restart();

private:
  void Warn(const std::string& text);
  std::string SourceName(const FrameOutcome& outcome) const;

  static constexpr int MaxWarnings = 20;

  const FootageJob& job_;
  FootageInput& input_;
  const BrickCount bricks_;
  const bool resample_;
  FootageObserver& observer_;
  int warnings_ = 0; // on the reading thread only
  std::int32_t nextFolderFrame_ = 0;
  std::optional<double> firstSeconds_;
  std::optional<double> lastSeconds_;
  double endSeconds_ = 0;
  std::optional<std::int64_t> lastSlot_;
  std::optional<std::int64_t> lastTime_;
};

} // namespace vodu::convert
