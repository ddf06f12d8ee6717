// The file system as the engine sees it: bare names resolve against the current directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vodu::platform {

inline constexpr std::int64_t NoEntry = -1;
inline constexpr std::int64_t IsDirectory = -2;

// Size in bytes of the entry called name, from its directory entry (the file is not opened;
// symbolic links are followed). NoEntry for a missing entry or an empty name, IsDirectory for a
// directory. Entries that are neither files nor directories (pipes, devices, sockets) report 0,
// since they hold no frame and reading one could block.
std::int64_t FileSize(const std::string& name);

// A whole file read into memory.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// Reads the regular file called name with one open and one read into one buffer. Fails when it
// cannot be opened, is not a regular file, the buffer cannot be had, or the read delivers fewer
// bytes than the size it had when opened.
bool ReadWholeFile(const std::string& name, FileBytes& out);

// Deletes the file called name; false when it cannot.
bool DeleteFile(const std::string& name);

// The process's current directory as a full path ending with '/'; empty if it cannot be read.
std::string CurrentDirectory();

// Makes path the current directory. An empty path, or one that cannot be made current, leaves
// the current directory as it was.
bool SetCurrentDirectory(const std::string& path);

} // namespace vodu::platform
