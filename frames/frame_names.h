// Names of source and converted frames, and the presence probe that ends a sequence.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vodu::frames {

// The last frame number a sequence can reach, in the player and the converter alike: the frame
// count after it must still be a signed 32-bit number.
inline constexpr std::int32_t LastFrameNumber = std::numeric_limits<std::int32_t>::max() - 1;

// "frame-" + number field + ".png". The field is the number right-justified in four '0'-filled
// characters; numbers from 10000 on keep all their digits.
std::string SourceFrameName(std::int32_t frameNumber);
// "frame-vodu-" + the same field + ".png".
std::string OutputFrameName(std::int32_t frameNumber);

// Whether name has the form of an output name: "frame-vodu-", four or more digits, ".png".
bool IsOutputFrameName(std::string_view name);

// True when name is a file of one byte or more; a missing entry, a directory and an empty file
// are absent. The file is not opened.
bool FramePresent(const std::string& name);

} // namespace vodu::frames
