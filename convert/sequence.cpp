/*
 * Picks the source frames out of a folder's listing and words the notices about those a run leaves
 * out. Both notices get their count and lowest number from FindFramesAbove, which passes each
 * entry through SourceFrameNumber and then the presence probe. Nothing is kept between calls, so
 * each scan reads the folder as it is at that moment.
 */
#include "convert/sequence.h"

#include <charconv>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "convert/folder.h"
#include "convert/job.h"
#include "frames/frame_names.h"

namespace vodu::convert {

std::optional<std::int32_t> SourceFrameNumber(const std::string& name) {
  constexpr std::string_view prefix = "frame-", suffix = ".png";
  // The shortest name has 6 + 4 + 4 = 14 characters.
  if (name.size() < prefix.size() + 4 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return std::nullopt;
  const char* begin = name.data() + prefix.size();
  const char* end = name.data() + name.size() - suffix.size();
  std::int32_t number = 0;
  const auto [stop, error] = std::from_chars(begin, end, number);
  // Parsing stops at the first non-digit, so "12a4" leaves stop short of end; a number beyond 32
  // bits sets error, and "-001" parses as -1.
  if (error != std::errc() || stop != end || number < 0) return std::nullopt;
  if (frames::SourceFrameName(number) != name) return std::nullopt; // "frame-007.png", "+7"
  return number;
}

FramesFound FindFramesAbove(const std::string& folder, std::int64_t above) {
  FramesFound found;
  // The directory is closed on every return; one that cannot be opened counts like one without
  // frames.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return found;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::optional<std::int32_t> number = SourceFrameNumber(entry->d_name);
    if (!number || *number <= above) continue;
    if (!frames::FramePresent(PathInFolder(folder, entry->d_name))) continue;
    // readdir promises no order, so the minimum is tracked; the first hit must be taken
    // unconditionally because lowest starts at 0.
    if (found.count == 0 || *number < found.lowest) found.lowest = *number;
    ++found.count;
  }
  return found;
}

std::string AbsenceText(const std::string& folder, std::int32_t number) {
  struct stat st {};
  const std::string path = PathInFolder(folder, frames::SourceFrameName(number));
  if (::stat(path.c_str(), &st) != 0) return "missing";
  // The size is not looked at: "empty" holds only for a number the probe has already refused.
  return S_ISDIR(st.st_mode) ? "a folder" : "empty";
}

std::string NoFirstFrameNotice(const std::string& folder, std::int32_t first) {
  std::string line = "vodu-convert: no " + frames::SourceFrameName(first) + " in " + folder +
                     "; nothing to convert";
  FramesFound found = FindFramesAbove(folder, first);
  // With first 10, frames 3 and 20 suggest 20; frame 3 alone is found only by this second scan.
  if (found.count == 0) found = FindFramesAbove(folder, -1);
  if (found.count == 0) return line;
  const std::string number = std::to_string(found.lowest);
  return line + " (the first frame there is " + frames::SourceFrameName(found.lowest) +
         ": convert from it with --start " + number + ")";
}

std::string FramesBeyondGapNotice(const std::string& folder, std::int32_t end) {
  const FramesFound found = FindFramesAbove(folder, end);
  if (found.count == 0) return {};
  const std::string gap = frames::SourceFrameName(end);
  const std::string first = frames::SourceFrameName(found.lowest);
  const std::string more = found.count == 1
                               ? first
                               : first + " and " + std::to_string(found.count - 1) +
                                     (found.count == 2 ? " more frame" : " more frames");
  return "vodu-convert: the sequence ends at " + gap + ", which is " + AbsenceText(folder, end) +
         "; " + more + " beyond it " + (found.count == 1 ? "was" : "were") +
         " not converted (convert from there with --start " + std::to_string(found.lowest) + ")";
}

} // namespace vodu::convert
