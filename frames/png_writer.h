// Writing converted frames as PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image.h"

namespace vodu::frames {

enum class WriteResult {
  Written,
  NoImage,      // the image slot is empty; nothing written
  CannotCreate, // the name is a directory, a read-only file or no regular file, or the folder
                // refuses a new file; nothing written and an existing file keeps its content
  WriteFailed,  // encoding or writing failed; nothing is left behind and an old file is kept
};

const char* Describe(WriteResult r);

// The write under the encoder. The default writes to the file itself; tests pass their own to
// make a write fail part-way, the way a full device would.
struct FrameOutput {
  // Writes all `size` bytes to the open file fd, which is the file being written; false when
  // they could not all be written. Bytes arrive in file order, mostly 64 KiB at a time.
  // Called on the saving thread only. Null: write(2) to fd.
  bool (*write)(void* context, int fd, const std::uint8_t* data, std::size_t size) = nullptr;
  void* context = nullptr;
};

// Writes a 32-bit image (or a 24-bit one, given alpha 255) as an 8-bit RGBA PNG: IHDR, IDAT,
// IEND only; filter None on every row; zlib level 9. The picture goes into a new file beside
// the target, which is renamed over name only once it is complete and closed, so a failed save
// leaves an existing file of that name as it was. A name that is a symbolic link replaces the
// file the link leads to. The new file has the permissions of any newly created file. Nothing
// is synced to the device: the file is as durable as any other just written.
// Safe to call from several threads at once, also for the same name (the last rename wins).
WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage);
WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage,
                       const FrameOutput& output);

inline bool SaveFrame(const std::string& name, const platform::Image& brickImage) {
  return WriteFrame(name, brickImage) == WriteResult::Written;
}

} // namespace vodu::frames
