// Writing converted frames as PNG files.
#pragma once

#include <string>

#include "platform/image.h"

namespace vodu::frames {

enum class WriteResult {
  Written,
  NoImage,      // the image slot is empty; nothing written
  CannotCreate, // the name is a directory or a read-only file, or the folder refuses a new file
  WriteFailed,  // encoding or writing failed; nothing is left behind and an old file is kept
};

const char* Describe(WriteResult r);

// Writes a 32-bit image as an 8-bit RGBA PNG (IHDR, IDAT, IEND only; filter None on every row;
// zlib level 9) under name, replacing a file of that name only once the new one is complete.
WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage);
inline bool SaveFrame(const std::string& name, const platform::Image& brickImage) {
  return WriteFrame(name, brickImage) == WriteResult::Written;
}

} // namespace vodu::frames
