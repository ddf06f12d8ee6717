/*
 * Thin wrappers over POSIX calls for sizing, reading and writing files and for the working
 * directory. InputFile::Open fixes the descriptor and size that bound later Read calls, which move
 * a shared offset forward. System failures come back as return values, except that Read keeps its
 * errno in the object.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vodu::platform {

std::int64_t FileSize(const std::string& name) {
  if (name.empty()) return NoEntry;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return NoEntry;
  if (S_ISDIR(st.st_mode)) return IsDirectory;
  if (!S_ISREG(st.st_mode)) return 0;
  return std::int64_t(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int InputFile::Open(const std::string& name) {
  // The old file is dropped before the new one is tried, so after a failed Open the size is 0 and
  // Read returns 0.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = offset_ = 0;
  error_ = 0;
  // O_NONBLOCK keeps a pipe that took a frame's name from blocking the open; it is refused below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode) || st.st_size < 0)
    error = NotRegularFile;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  fd_ = fd;
  size_ = std::uint64_t(st.st_size);
  return 0;
}

std::size_t InputFile::Read(std::uint8_t* out, std::size_t count) {
  if (fd_ < 0) return 0;
  // offset_ never passes size_, so the subtraction cannot wrap: with size 100 and offset 90, a
  // count of 64 becomes 10.
  count = std::size_t(std::min<std::uint64_t>(count, size_ - offset_));
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd_, out + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  offset_ += got;
  return got;
}

int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, and retrying it could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= std::size_t(n);
  }
  return 0;
}

std::string CurrentDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    // ERANGE means the buffer is too short; it doubles from 256 bytes, and the last try is at 2
    // MiB.
    if (errno != ERANGE || path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  // The root is already "/" and gets no second slash.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty()) return false;
  return ::chdir(path.c_str()) == 0;
}

} // namespace vodu::platform
