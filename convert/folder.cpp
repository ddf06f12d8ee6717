/*
 * Builds frame paths, checks and counts a folder's source frames, and words the reason a frame
 * could not be read.
 */
#include "convert/folder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "frames/frame_names.h"
#include "mosaic/brick_painter.h"
#include "mosaic/renderer.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vodu::convert {

std::string PathInFolder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return platform::ErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return platform::ErrorText(ENOTDIR);
  // Listing a directory takes read permission and reaching its entries takes search permission, so
  // both are asked for.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return platform::ErrorText(errno);
  return {};
}

// Counting stops at the first gap: with frames 0, 1 and 3 present, starting at 0 gives 2. A start
// past LastFrameNumber gives 0 without a probe.
std::int32_t CountFrames(const std::string& folder, std::int32_t first) {
  std::int32_t number = first;
  while (number <= frames::LastFrameNumber &&
         frames::FramePresent(PathInFolder(folder, frames::SourceFrameName(number))))
    ++number;
  return number - first;
}

std::string ReadProblem(const frames::FrameRead& read) {
  // An error of 0 carries no system reason, and NotRegularFile is kept from ErrorText; both end in
  // the reader's own description below.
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

} // namespace vodu::convert
