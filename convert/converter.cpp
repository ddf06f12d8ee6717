#include "convert/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "convert/memory_budget.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/brick_painter.h"
#include "mosaic/renderer.h"
#include "platform/files.h"
#include "platform/image.h"

namespace vodu::convert {
namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer); // the GNU form returns the text
}

// Why the source frame was not read: the system's reason when there is one ("No such file or
// directory" for a frame deleted since it was counted), otherwise the reader's own words.
std::string ReadProblem(const frames::FrameRead& read) {
  if (read.result == frames::ReadResult::Unreadable && read.error != 0 &&
      read.error != platform::NotRegularFile)
    return ErrnoText(read.error);
  if (read.result == frames::ReadResult::TooLarge)
    return std::string(mosaic::Describe(mosaic::RenderResult::TooLarge)) + " (" +
           std::to_string(read.width) + " x " + std::to_string(read.height) +
           " pixels; a mosaic side holds at most " + std::to_string(mosaic::MaxFrameSide) +
           " bricks)";
  return frames::Describe(read.result);
}

std::string RenderProblem(mosaic::RenderResult result, const platform::Image& source) {
  std::string text = mosaic::Describe(result);
  if (result == mosaic::RenderResult::TooLarge || result == mosaic::RenderResult::NoMemory)
    text += " (" + std::to_string(source.Width()) + " x " + std::to_string(source.Height()) +
            " pixels)";
  return text;
}

struct SharedWork {
  SharedWork(const std::string& folder, std::int32_t frameCount, const mosaic::ShadeTable& shades,
             const ConvertSettings& settings, ConvertObserver& observer)
      : folder(folder), frameCount(frameCount), shades(shades), stop(settings.stop),
        observer(observer), memoryLimit(settings.memoryLimit), budget(settings.memoryBudget) {}

  const std::string& folder;
  std::int32_t frameCount;
  const mosaic::ShadeTable& shades;
  const std::atomic<bool>* stop;
  ConvertObserver& observer;
  std::uint64_t memoryLimit;
  MemoryBudget budget;
  std::atomic<std::int32_t> nextFrame{0};
  std::atomic<std::int32_t> converted{0};
  std::atomic<std::int32_t> damaged{0};
  std::atomic<std::int32_t> failed{0};
};

// One worker's own engine: nothing in it is shared with another worker.
class Worker {
public:
  explicit Worker(SharedWork& work) : work_(work), renderer_(work.shades), hold_(work.budget) {}

  void Run() {
    for (;;) {
      if (work_.stop != nullptr && work_.stop->load(std::memory_order_relaxed)) break;
      const std::int32_t frameNumber = work_.nextFrame.fetch_add(1, std::memory_order_relaxed);
      if (frameNumber >= work_.frameCount) break;
      const FrameOutcome outcome = Convert(frameNumber);
      switch (outcome.status) {
      case FrameStatus::Converted: ++work_.converted; break;
      case FrameStatus::ConvertedDamaged: ++work_.converted, ++work_.damaged; break;
      case FrameStatus::Failed: ++work_.failed; break;
      }
      work_.observer.FrameDone(outcome);
    }
    slots_.brick.Release();
    slots_.source.Release();
  }

private:
  FrameOutcome Convert(std::int32_t frameNumber) {
    FrameOutcome outcome;
    outcome.frameNumber = frameNumber;
    const std::string sourceName = frames::SourceFrameName(frameNumber);
    const std::string sourcePath = PathInFolder(work_.folder, sourceName);
    platform::Image& source = slots_[platform::Slot::Source];
    platform::Image& brick = slots_[platform::Slot::Brick];

    // The renderer reuses the mosaic while the frame size stays; when it changes, the old one
    // goes before waiting for room for the new one. A frame whose mosaic cannot exist is
    // refused from its header and one that needs more than the machine allows is never
    // rendered: neither reserves anything.
    bool beyondLimit = false;
    const auto makeRoom = [&](const frames::FrameRead& read, const platform::Image& decoded) {
      if (!frames::Succeeded(read.result)) return false;
      const std::uint64_t bytes = FrameBytes(decoded.Width(), decoded.Height()) +
                                  renderer_.Grid().BytesFor(decoded.Width(), decoded.Height());
      if (work_.memoryLimit != 0 && bytes > work_.memoryLimit) {
        beyondLimit = true;
        return false;
      }
      if (!hold_.Holds(bytes)) {
        brick.Release();
        hold_.Set(bytes);
      }
      return true;
    };
    const engine::FrameStep step = engine::ReadAndRender(sourcePath, slots_, renderer_, makeRoom);
    const frames::ReadResult read = step.read.result;
    if (!frames::Succeeded(read)) return Fail(outcome, sourceName, ReadProblem(step.read));
    const mosaic::RenderResult rendered =
        beyondLimit ? mosaic::RenderResult::NoMemory : step.render.value();
    if (rendered != mosaic::RenderResult::Rendered)
      return Fail(outcome, sourceName, RenderProblem(rendered, source));

    const std::string outputName = frames::OutputFrameName(frameNumber);
    const frames::WriteResult written =
        frames::WriteFrame(PathInFolder(work_.folder, outputName), brick);
    if (!written.Ok())
      return Fail(outcome, outputName, frames::Describe(written));

    if (read == frames::ReadResult::DecodedPartly) {
      outcome.status = FrameStatus::ConvertedDamaged;
      outcome.fileName = sourceName;
      outcome.reason = frames::Describe(read);
    }
    return outcome;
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
};

} // namespace

std::string PathInFolder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return ErrnoText(errno);
  if (!S_ISDIR(st.st_mode)) return ErrnoText(ENOTDIR);
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return ErrnoText(errno);
  return {};
}

std::int32_t CountFrames(const std::string& folder) {
  std::int32_t count = 0;
  while (count <= frames::LastFrameNumber &&
         frames::FramePresent(PathInFolder(folder, frames::SourceFrameName(count))))
    ++count;
  return count;
}

ConvertSummary ConvertFrames(const std::string& folder, std::int32_t frameCount,
                             const mosaic::ShadeTable& shades, const ConvertSettings& settings,
                             ConvertObserver& observer) {
  ConvertSummary summary;
  if (frameCount <= 0) return summary;
  SharedWork work(folder, frameCount, shades, settings, observer);
  const int jobs = int(std::clamp<std::int64_t>(settings.jobs, 1, frameCount));

  // The calling thread is the first worker; a thread that cannot be started leaves its share to
  // the others.
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(jobs - 1));
  for (int k = 1; k < jobs; ++k) {
    try {
      threads.emplace_back([&work] { Worker(work).Run(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  Worker(work).Run();
  for (std::thread& thread : threads)
    thread.join();

  summary.converted = work.converted;
  summary.damaged = work.damaged;
  summary.failed = work.failed;
  summary.notStarted = frameCount - summary.converted - summary.failed;
  summary.workers = int(threads.size()) + 1;
  summary.peakInFlight = work.budget.PeakHolders();
  return summary;
}

} // namespace vodu::convert
