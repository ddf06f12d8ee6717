// What a frame folder holds beyond the sequence that the presence probe finds: where the
// sequence ends, and the frames that lie outside it, for the notices that point the user to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vodu::convert {

// The number a name of the form frame-NNNN.png stands for, exactly as SourceFrameName writes it
// (four digits with leading zeros, all digits from 10000 on); nothing for any other name.
std::optional<std::int32_t> SourceFrameNumber(const std::string& name);

struct FramesFound {
  std::int32_t count = 0;  // present source frames found
  std::int32_t lowest = 0; // the lowest number among them; meaningless when count is 0
};

// The present source frames in folder (by the probe, read from the folder's listing) whose
// numbers are above `above` (-1 for all of them).
FramesFound FindFramesAbove(const std::string& folder, std::int64_t above);

// Why frame number is absent from folder: "missing", "empty" or "a folder".
std::string AbsenceText(const std::string& folder, std::int32_t number);

// The line for a folder that has no frame first: today's "vodu-convert: no frame-0000.png in
// DIR; nothing to convert", and when some other frame is there, the first one and the --start
// that converts from it (the first after first, else the first of all).
std::string NoFirstFrameNotice(const std::string& folder, std::int32_t first);

// The line for frames that lie beyond the gap at number end that ends the sequence, or empty
// when there are none.
std::string FramesBeyondGapNotice(const std::string& folder, std::int32_t end);

} // namespace vodu::convert
