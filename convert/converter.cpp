#include "convert/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "convert/memory_budget.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/brick_painter.h"
#include "mosaic/renderer.h"
#include "platform/image.h"

namespace vodu::convert {
namespace {

// The last frame number a sequence can reach; the player ends there too.
constexpr std::int32_t LastFrameNumber = std::numeric_limits<std::int32_t>::max() - 1;

std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer); // the GNU form returns the text
}

// Why a file that the reader could not open or read whole fails, found by opening it again: the
// system's reason when the open fails ("No such file or directory" for a frame deleted since it
// was counted), otherwise the reader's own words.
std::string UnreadableReason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoText(errno);
  struct stat st {};
  const bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return isDirectory ? ErrnoText(EISDIR) : frames::Describe(frames::ReadResult::Unreadable);
}

std::string RenderProblem(mosaic::RenderResult result, const platform::Image& source) {
  const std::string size =
      std::to_string(source.Width()) + " x " + std::to_string(source.Height()) + " pixels";
  switch (result) {
  case mosaic::RenderResult::NoFrame: return "decoded to an empty image";
  case mosaic::RenderResult::TooLarge:
    return "too large for a mosaic (" + size + "; a mosaic side holds at most " +
           std::to_string(mosaic::MaxFrameSide) + " bricks)";
  case mosaic::RenderResult::NoMemory: return "not enough memory for its mosaic (" + size + ")";
  case mosaic::RenderResult::Rendered: break;
  }
  return {};
}

bool MosaicFits(const platform::Image& source) {
  return source.Width() <= mosaic::MaxFrameSide && source.Height() <= mosaic::MaxFrameSide;
}

struct SharedWork {
  SharedWork(const std::string& folder, std::int32_t frameCount, const mosaic::ShadeTable& shades,
             const ConvertSettings& settings, ConvertObserver& observer)
      : folder(folder), frameCount(frameCount), shades(shades), stop(settings.stop),
        observer(observer), budget(settings.memoryBudget) {}

  const std::string& folder;
  std::int32_t frameCount;
  const mosaic::ShadeTable& shades;
  const std::atomic<bool>* stop;
  ConvertObserver& observer;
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

    const frames::ReadResult read = frames::ReadFrame(sourcePath, source);
    if (!frames::Succeeded(read))
      return Fail(outcome, sourceName,
                  read == frames::ReadResult::Unreadable ? UnreadableReason(sourcePath)
                                                         : frames::Describe(read));

    // The renderer reuses the mosaic while the frame size stays; when it changes, the old one
    // goes before waiting for room for the new one. A frame whose mosaic cannot exist is
    // refused by the renderer before it allocates anything, so it reserves nothing.
    const std::uint64_t bytes = FrameBytes(source.Width(), source.Height());
    if (MosaicFits(source) && !hold_.Holds(bytes)) {
      brick.Release();
      hold_.Set(bytes);
    }
    const mosaic::RenderResult rendered = renderer_.RenderFrame(source, brick);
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
  while (count <= LastFrameNumber &&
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
