#include "convert/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "convert/band_pool.h"
#include "convert/complete_frame.h"
#include "convert/fast_frame.h"
#include "convert/memory_budget.h"
#include "engine/frame_step.h"
#include "frames/fast_png_encoder.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/brick_painter.h"
#include "mosaic/renderer.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/image_scale.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

std::string RenderProblem(mosaic::RenderResult result, const platform::Image& source) {
  std::string text = mosaic::Describe(result);
  if (result == mosaic::RenderResult::TooLarge || result == mosaic::RenderResult::NoMemory)
    text += " (" + std::to_string(source.Width()) + " x " + std::to_string(source.Height()) +
            " pixels)";
  return text;
}

struct SharedWork {
  SharedWork(const std::string& folder, std::int32_t frameCount, const mosaic::ShadeTable& shades,
             const ConvertSettings& settings, ConvertObserver& observer, int jobs)
      : folder(folder),
        outputFolder(settings.outputFolder.empty() ? folder : settings.outputFolder),
        frameCount(frameCount), firstFrame(settings.firstFrame), bricks(settings.bricks),
        skipExisting(settings.skipExisting), shades(shades), stop(settings.stop),
        observer(observer), memoryLimit(settings.memoryLimit), budget(settings.memoryBudget),
        fastPng(settings.fastPng), jobs(jobs), bands(jobs) {}

  const std::string& folder;
  const std::string outputFolder;
  std::int32_t frameCount;
  std::int32_t firstFrame;
  BrickCount bricks;
  bool skipExisting;
  const mosaic::ShadeTable& shades;
  const std::atomic<bool>* stop;
  ConvertObserver& observer;
  std::uint64_t memoryLimit;
  MemoryBudget budget;
  bool fastPng;
  int jobs;
  BandPool bands; // --fast: the frames in flight once no frame is left to take
  std::atomic<std::int32_t> nextFrame{0};
  std::atomic<std::int32_t> converted{0};
  std::atomic<std::int32_t> damaged{0};
  std::atomic<std::int32_t> failed{0};
  std::atomic<std::int32_t> kept{0};
};

bool Resampling(BrickCount bricks) { return bricks.wide > 0; }

// The brick count of a source of width x height pixels: its own size without a resample.
BrickCount MosaicBricks(BrickCount requested, int width, int height) {
  if (!Resampling(requested)) return {width, height};
  return RequestedBricks(width, height, requested.wide, requested.high);
}

// One worker's own engine: nothing in it is shared with another worker.
class Worker {
public:
  explicit Worker(SharedWork& work) : work_(work), renderer_(work.shades), hold_(work.budget) {}

  void Run() {
    for (;;) {
      if (work_.stop != nullptr && work_.stop->load(std::memory_order_relaxed)) break;
      const std::int32_t index = work_.nextFrame.fetch_add(1, std::memory_order_relaxed);
      if (index >= work_.frameCount) break;
      const FrameOutcome outcome = Convert(work_.firstFrame + index);
      switch (outcome.status) {
      case FrameStatus::Converted: ++work_.converted; break;
      case FrameStatus::ConvertedDamaged: ++work_.converted, ++work_.damaged; break;
      case FrameStatus::Failed: ++work_.failed; break;
      case FrameStatus::Kept: ++work_.kept; break;
      }
      work_.observer.FrameDone(outcome);
    }
    slots_.brick.Release();
    slots_.source.Release();
    if (work_.fastPng) {
      // A worker out of frames gives back its memory and helps with the others' bands.
      frames::ReleaseFastPngMemory();
      hold_.Set(0);
      work_.bands.Leave();
    }
  }

private:
  FrameOutcome Convert(std::int32_t frameNumber) {
    FrameOutcome outcome;
    outcome.frameNumber = frameNumber;
    const std::string sourceName = frames::SourceFrameName(frameNumber);
    const std::string sourcePath = PathInFolder(work_.folder, sourceName);
    platform::Image& brick = slots_[platform::Slot::Brick];
    const std::string outputName = frames::OutputFrameName(frameNumber);
    const std::string outputPath = PathInFolder(work_.outputFolder, outputName);
    if (work_.skipExisting && AlreadyConverted(sourcePath, outputPath)) {
      outcome.status = FrameStatus::Kept;
      return outcome;
    }

    const Rendering rendering =
        Resampling(work_.bricks) ? ReadResampleAndRender(sourcePath) : ReadAndRender(sourcePath);
    const frames::ReadResult read = rendering.read.result;
    if (!frames::Succeeded(read)) return Fail(outcome, sourceName, ReadProblem(rendering.read));
    if (rendering.render != mosaic::RenderResult::Rendered)
      return Fail(outcome, sourceName, rendering.problem);

    if (std::string problem = Write(outputPath, brick); !problem.empty())
      return Fail(outcome, outputName, std::move(problem));

    if (read == frames::ReadResult::DecodedPartly) {
      outcome.status = FrameStatus::ConvertedDamaged;
      outcome.fileName = sourceName;
      outcome.reason = frames::Describe(read);
    }
    return outcome;
  }

  // Writes the mosaic as the player does, or with the fast encoder: as a whole while frames are
  // left to take (every worker has its own), in bands that idle workers share once none is.
  // Empty when written, otherwise why not.
  std::string Write(const std::string& path, const platform::Image& brick) {
    const bool shared = work_.fastPng && work_.jobs > 1 &&
                        work_.nextFrame.load(std::memory_order_relaxed) >= work_.frameCount;
    const frames::WriteResult written =
        work_.fastPng ? WriteFastFrame(path, brick, shared ? &work_.bands : nullptr)
                      : frames::WriteFrame(path, brick);
    return written.Ok() ? std::string() : frames::Describe(written);
  }

  struct Rendering {
    frames::FrameRead read;
    mosaic::RenderResult render = mosaic::RenderResult::NoFrame;
    std::string problem; // why the render did not happen, when it did not
  };

  // Reserves the memory a mosaic of width x height bricks takes with sourceBytes of decoded
  // source beside it. The renderer reuses the mosaic while the frame size stays; when it
  // changes, the old one goes before waiting for room for the new one. False, reserving
  // nothing, when that is more than the machine allows.
  bool MakeRoom(int width, int height, std::uint64_t sourceBytes) {
    const std::uint64_t encoderBytes =
        work_.fastPng
            ? frames::FastPngWorkingBytes(mosaic::BrickSize * width, mosaic::BrickSize * height)
            : 0;
    const std::uint64_t bytes = FrameBytes(width, height) +
                                renderer_.Grid().BytesFor(width, height) + sourceBytes +
                                encoderBytes;
    if (work_.memoryLimit != 0 && bytes > work_.memoryLimit) return false;
    if (!hold_.Holds(bytes)) {
      slots_.brick.Release();
      frames::ReleaseFastPngMemory();
      hold_.Set(bytes);
    }
    return true;
  }

  // The frame as the player renders it. A frame whose mosaic cannot exist is refused from its
  // header and one that needs more than the machine allows is never rendered: neither reserves
  // anything.
  Rendering ReadAndRender(const std::string& sourcePath) {
    bool beyondLimit = false;
    const auto makeRoom = [&](const frames::FrameRead& read, const platform::Image& decoded) {
      if (!frames::Succeeded(read.result)) return false;
      beyondLimit = !MakeRoom(decoded.Width(), decoded.Height(), 0);
      return !beyondLimit;
    };
    const engine::FrameStep step = engine::ReadAndRender(sourcePath, slots_, renderer_, makeRoom);
    Rendering rendering{step.read, mosaic::RenderResult::NoFrame, {}};
    if (!frames::Succeeded(step.read.result)) return rendering;
    rendering.render = beyondLimit ? mosaic::RenderResult::NoMemory : step.render.value();
    rendering.problem = RenderProblem(rendering.render, slots_.source);
    return rendering;
  }

  // The frame decoded at any size up to the largest image, reduced (or enlarged) to the brick
  // count by area averaging, then rendered: the mosaic has 16 x 16 pixels for each brick.
  Rendering ReadResampleAndRender(const std::string& sourcePath) {
    Rendering rendering;
    rendering.read = frames::ReadFrame(sourcePath, slots_.source);
    if (!frames::Succeeded(rendering.read.result)) return rendering;
    const platform::Image& source = slots_.source;
    const BrickCount count = MosaicBricks(work_.bricks, source.Width(), source.Height());
    const auto refuse = [&](mosaic::RenderResult result) {
      rendering.render = result;
      rendering.problem = std::string(mosaic::Describe(result)) + " (" +
                          std::to_string(count.wide) + " x " + std::to_string(count.high) +
                          " bricks from " + std::to_string(source.Width()) + " x " +
                          std::to_string(source.Height()) + " pixels)";
      return rendering;
    };
    if (!mosaic::MosaicFits(count.wide, count.high)) return refuse(mosaic::RenderResult::TooLarge);
    const std::uint64_t sourceBytes =
        std::uint64_t(source.Width()) * std::uint64_t(source.Height()) * 4u;
    if (!MakeRoom(count.wide, count.high, sourceBytes) ||
        !ResampleToBricks(source, count, scaler_, resampled_))
      return refuse(mosaic::RenderResult::NoMemory);
    rendering.render = renderer_.RenderFrame(resampled_, slots_.brick);
    if (rendering.render != mosaic::RenderResult::Rendered) return refuse(rendering.render);
    return rendering;
  }

  // Whether the converted file at outputPath is complete for the source frame at sourcePath:
  // the mosaic size follows from the source's header, so nothing is decoded.
  bool AlreadyConverted(const std::string& sourcePath, const std::string& outputPath) const {
    const std::optional<PictureSize> size = PngHeaderSize(sourcePath);
    if (!size) return false;
    const BrickCount count = MosaicBricks(work_.bricks, size->width, size->height);
    if (!mosaic::MosaicFits(count.wide, count.high)) return false;
    return ConvertedFrameComplete(outputPath,
                                  {mosaic::BrickSize * count.wide, mosaic::BrickSize * count.high});
  }

  static FrameOutcome Fail(FrameOutcome& outcome, const std::string& fileName, std::string reason) {
    outcome.status = FrameStatus::Failed;
    outcome.fileName = fileName;
    outcome.reason = std::move(reason);
    return outcome;
  }

  SharedWork& work_;
  platform::ImageSlots slots_;
  mosaic::Renderer renderer_;
  BudgetHold hold_;
  platform::ImageScaler scaler_;
  platform::Image resampled_; // the source at the brick count, when resampling
};

} // namespace

std::string ReadProblem(const frames::FrameRead& read) {
  if (read.result == frames::ReadResult::Unreadable && read.error != 0 &&
      read.error != platform::NotRegularFile)
    return platform::ErrorText(read.error);
  if (read.result == frames::ReadResult::TooLarge)
    return std::string(mosaic::Describe(mosaic::RenderResult::TooLarge)) + " (" +
           std::to_string(read.width) + " x " + std::to_string(read.height) +
           " pixels; a mosaic side holds at most " + std::to_string(mosaic::MaxFrameSide) +
           " bricks)";
  return frames::Describe(read.result);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return platform::ErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return platform::ErrorText(ENOTDIR);
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return platform::ErrorText(errno);
  return {};
}

std::int32_t CountFrames(const std::string& folder, std::int32_t first) {
  std::int32_t number = first;
  while (number <= frames::LastFrameNumber &&
         frames::FramePresent(PathInFolder(folder, frames::SourceFrameName(number))))
    ++number;
  return number - first;
}

ConvertSummary ConvertFrames(const std::string& folder, std::int32_t frameCount,
                             const mosaic::ShadeTable& shades, const ConvertSettings& settings,
                             ConvertObserver& observer) {
  ConvertSummary summary;
  if (frameCount <= 0) return summary;
  // With --fast, workers beyond the frames compress bands of the frames in flight.
  const int jobs = settings.fastPng ? std::max(settings.jobs, 1)
                                    : int(std::clamp<std::int64_t>(settings.jobs, 1, frameCount));
  SharedWork work(folder, frameCount, shades, settings, observer, jobs);

  // The calling thread is the first worker; a thread that cannot be started leaves its share to
  // the others.
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(jobs - 1));
  for (int k = 1; k < jobs; ++k) {
    try {
      threads.emplace_back([&work] { Worker(work).Run(); });
    } catch (const std::system_error&) {
      work.bands.Forget(jobs - k);
      break;
    }
  }
  Worker(work).Run();
  for (std::thread& thread : threads)
    thread.join();

  summary.converted = work.converted;
  summary.damaged = work.damaged;
  summary.failed = work.failed;
  summary.kept = work.kept;
  summary.notStarted = frameCount - summary.converted - summary.failed - summary.kept;
  summary.workers = int(threads.size()) + 1;
  summary.peakInFlight = work.budget.PeakHolders();
  return summary;
}

} // namespace vodu::convert
