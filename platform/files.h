// The file system as the engine sees it: bare names resolve against the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace vodu::platform {

inline constexpr std::int64_t NoEntry = -1;
inline constexpr std::int64_t IsDirectory = -2;

// Size in bytes of the entry called name, from its directory entry (the file is not opened;
// symbolic links are followed). NoEntry for a missing entry or an empty name, IsDirectory for a
// directory. Entries that are neither files nor directories (pipes, devices, sockets) report 0,
// since they hold no frame and reading one could block.
std::int64_t FileSize(const std::string& name);

// A regular file open for reading, read from the front as far as its reader needs; closed when
// the object goes. Only the bytes up to the size the file had when it was opened are ever
// delivered: a file that grows meanwhile (another program still writing it) reads as if cut
// off there, one that shrinks ends early.
class InputFile {
public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the file called name, closing any file held before. Returns 0, or the system's error
  // number (errno): ENOENT, EACCES, EISDIR for a directory and the like. A pipe, device or
  // socket is refused with NotRegularFile and never blocks the open.
  int Open(const std::string& name);

  // The size in bytes the file had when it was opened.
  std::uint64_t Size() const { return size_; }

  // Reads up to count bytes at the current position into out. Returns the bytes read: fewer than
  // count only at the end (the size at open, or an earlier end of the file) or after a read
  // error, whose errno Error() then holds.
  std::size_t Read(std::uint8_t* out, std::size_t count);
  int Error() const { return error_; }

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
  int error_ = 0;
};

// Writes all size bytes at data to fd, going on after short writes and interruptions. 0 when
// written, otherwise the system's error (EIO for a write that took nothing).
int WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// The process's current directory as a full path ending with '/'; empty if it cannot be read.
std::string CurrentDirectory();

// Makes path the current directory. An empty path, or one that cannot be made current, leaves
// the current directory as it was.
bool SetCurrentDirectory(const std::string& path);

} // namespace vodu::platform
