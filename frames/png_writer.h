// Writing converted frames as PNG: an encoder into a byte sink, and the save that puts its bytes
// into a file replaced as a whole (platform/file_replace.h holds the file rules).
#pragma once

#include <functional>
#include <string>

#include "platform/byte_sink.h"
#include "platform/image.h"

namespace vodu::frames {

// Encodes a 32-bit image as an 8-bit RGBA PNG into sink: the signature, IHDR, IDAT chunks of
// one zlib stream at level 9 with filter None on every row, IEND, and nothing else; libpng's
// defaults otherwise (window, memory level, strategy, IDAT size). Rows go top first with blue
// and red exchanged; the image is only read. False, after which the sink holds a partial
// stream, for an empty or 24-bit image, when memory runs out, or when the sink refuses bytes.
bool EncodePng(const platform::Image& image, platform::ByteSink& sink);

enum class WriteStatus {
  Written,
  NoImage,      // the slot holds no 32-bit image; nothing written
  CannotCreate, // the name is a directory, a file this process may not write or no regular
                // file, or the folder refuses a new file; nothing written, an old file is kept
  WriteFailed,  // encoding, writing, syncing or renaming failed; nothing is left behind and an
                // old file is kept
};

struct WriteResult {
  WriteStatus status = WriteStatus::Written;
  int error = 0; // the system's reason (an errno value); 0 when there is none

  bool Ok() const { return status == WriteStatus::Written; }
  bool operator==(WriteStatus s) const { return status == s; }
};

const char* Describe(WriteStatus status);
// The status with the system's reason: "writing the file failed: No space left on device".
std::string Describe(const WriteResult& result);

// What turns the image into bytes; EncodePng in the program. Tests and other encoders plug in
// here, with the file rules unchanged around them.
using FrameEncoder = std::function<bool(const platform::Image& image, platform::ByteSink& sink)>;

// Writes brickImage under name as encode makes it, replacing the file as a whole. Safe to call
// from several threads at once, also for the same name (the last rename wins).
WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage);
WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage,
                       const FrameEncoder& encode);

inline bool SaveFrame(const std::string& name, const platform::Image& brickImage) {
  return WriteFrame(name, brickImage).Ok();
}

// Removes from folder the temporary files that saves of converted frames left behind when
// their process was killed; files that a live save is writing are kept. Returns how many went.
int RemoveStaleSaves(const std::string& folder);

} // namespace vodu::frames
