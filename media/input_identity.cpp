/*
 * Reads up to 1 MiB from each end of a regular file into one buffer and combines the file's size
 * with a SHA-256 of that buffer, so two inputs can be compared as plain strings. The descriptor is
 * closed before hashing begins, which leaves the later steps only memory to release.
 */
#include "media/input_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace vodu::media {
namespace {

constexpr std::int64_t EndBytes = 1 << 20; // bytes hashed at each end of the file

// Reads count bytes at offset into to; false with errno set when it cannot.
bool ReadAt(int fd, std::int64_t offset, std::uint8_t* to, std::int64_t count) {
  while (count > 0) {
    // pread may return fewer bytes than asked, so the loop moves on by what came.
    const ssize_t n = ::pread(fd, to, std::size_t(count), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO; // shorter than its size said: changed while read
      return false;
    }
    to += n;
    offset += n;
    count -= n;
  }
  return true;
}

} // namespace

bool IdentifyInput(const std::string& path, std::string& identity, std::string& reason) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, so the file type check
  // below can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = platform::ErrorText(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ::close(fd);
    reason = "not a regular file";
    return false;
  }
  const std::int64_t size = st.st_size;
  const std::int64_t head = std::min(size, EndBytes);
  // The tail takes only what the head left, so no byte is hashed twice: 1.5 MiB gives 1 MiB and
  // 0.5 MiB, and 1000 bytes give a tail of 0.
  const std::int64_t tail = std::min(size - head, EndBytes);
  std::vector<std::uint8_t> bytes(std::size_t(head + tail));
  ok =
      ok && ReadAt(fd, 0, bytes.data(), head) && ReadAt(fd, size - tail, bytes.data() + head, tail);
  // Saved first, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) {
    reason = platform::ErrorText(error);
    return false;
  }
  AVSHA* sha = av_sha_alloc();
  if (sha == nullptr) {
    reason = platform::ErrorText(ENOMEM);
    return false;
  }
  std::uint8_t digest[32];
  av_sha_init(sha, 256);
  av_sha_update(sha, bytes.data(), bytes.size());
  av_sha_final(sha, digest);
  av_free(sha);
  static constexpr char Hex[] = "0123456789abcdef";
  identity = std::to_string(size) + " bytes, sha256 of its ends ";
  for (const std::uint8_t byte : digest) {
    identity += Hex[byte >> 4];
    identity += Hex[byte & 15];
  }
  return true;
}

} // namespace vodu::media
