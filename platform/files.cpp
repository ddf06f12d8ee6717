#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <new>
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

bool ReadWholeFile(const std::string& name, FileBytes& out) {
  // O_NONBLOCK keeps a pipe that took a frame's name from blocking the open; it is refused below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      std::uint64_t(st.st_size) <= std::numeric_limits<std::size_t>::max() / 2) {
    const std::size_t size = std::size_t(st.st_size);
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (data) {
      std::size_t got = 0;
      while (got < size) {
        const ssize_t n = ::read(fd, data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
      }
      if (got == size) {
        out.data = std::move(data);
        out.size = size;
        ok = true;
      }
    }
  }
  ::close(fd);
  return ok;
}

bool DeleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

std::string CurrentDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE || path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty()) return false;
  return ::chdir(path.c_str()) == 0;
}

} // namespace vodu::platform
