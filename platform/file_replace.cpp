#include "platform/file_replace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vodu::platform {
namespace {

constexpr std::size_t SinkBufferSize = 64 * 1024;   // bytes gathered before one write
constexpr int TemporaryNameTries = 16;              // fresh random names before giving up
constexpr std::size_t MaxBaseInTemporaryName = 200; // keeps the temporary name under NAME_MAX

ReplaceResult Failed(ReplaceResult::Failure failure, int error) {
  ReplaceResult r;
  r.failure = failure;
  r.error = error;
  return r;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// The file a replace writes: name itself, or where name leads when it is a symbolic link.
// Returns 0, or the reason it is refused: an existing entry that is not a regular file or that
// this process may not write, a link that leads nowhere, a name that cannot be looked up.
int ResolveTarget(const std::string& name, std::string& target) {
  if (name.empty()) return ENOENT;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    // A missing name is a new file; a link to a missing name is refused, not replaced.
    if (::lstat(name.c_str(), &st) == 0) return ENOENT;
    if (errno != ENOENT) return errno;
    target = name;
    return 0;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  if (::lstat(name.c_str(), &st) != 0) return errno;
  if (!S_ISLNK(st.st_mode)) {
    target = name;
    return 0;
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return errno;
  target = real;
  std::free(real);
  return 0;
}

// Six random letters or digits; the clock stands in while the kernel has no randomness yet.
void RandomSuffix(char* out, int attempt) {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = std::uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                        std::uint64_t(::gettid()) << 32 ^ std::uint64_t(attempt);
    for (auto& b : bytes) b = std::uint8_t(mix >>= 8);
  }
  for (int k = 0; k < 6; ++k) out[k] = Alphabet[bytes[k] % (sizeof Alphabet - 1)];
}

// Creates ".<base>.XXXXXX" in the target's folder. Mode 0666 goes through the umask and the
// folder's default ACL, so the file already has the permissions of a new file. Returns the open
// descriptor, or -1 with errno set.
int CreateTemporary(const std::string& target, std::string& temporary) {
  const std::size_t slash = target.rfind('/');
  const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string base = target.substr(baseStart, MaxBaseInTemporaryName);
  if (base.empty()) {
    errno = EISDIR;
    return -1;
  }
  temporary = target.substr(0, baseStart) + "." + base + ".XXXXXX";
  char* suffix = temporary.data() + temporary.size() - 6;
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    RandomSuffix(suffix, attempt);
    const int fd =
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

} // namespace

class FileReplacement::BufferedSink final : public ByteSink {
public:
  explicit BufferedSink(int fd) : fd_(fd) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (error_ != 0) return false;
    if (size <= SinkBufferSize - used_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return true;
    }
    if (!Flush()) return false;
    if (size < SinkBufferSize) {
      std::memcpy(buffer_, data, size);
      used_ = size;
      return true;
    }
    return WriteAll(fd_, data, size, error_);
  }

  bool Flush() {
    if (error_ != 0) return false;
    const std::size_t used = used_;
    used_ = 0;
    return WriteAll(fd_, buffer_, used, error_);
  }

  int Error() const { return error_; }

private:
  int fd_;
  int error_ = 0;
  std::size_t used_ = 0;
  std::uint8_t buffer_[SinkBufferSize];
};

std::string Describe(const ReplaceResult& result) {
  std::string text;
  switch (result.failure) {
  case ReplaceResult::Failure::None: return "written";
  case ReplaceResult::Failure::CannotCreate: text = "the file cannot be created"; break;
  case ReplaceResult::Failure::WriteFailed: text = "writing the file failed"; break;
  }
  if (result.error != 0) {
    char buffer[256];
    text += ": ";
    text += ::strerror_r(result.error, buffer, sizeof buffer); // the GNU form returns the text
  }
  return text;
}

FileReplacement::FileReplacement(const std::string& name) {
  if (const int error = ResolveTarget(name, target_); error != 0) {
    opened_ = Failed(ReplaceResult::Failure::CannotCreate, error);
    return;
  }
  fd_ = CreateTemporary(target_, temporary_);
  if (fd_ < 0) opened_ = Failed(ReplaceResult::Failure::CannotCreate, errno);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty() && opened_.Ok()) ::unlink(temporary_.c_str());
}

ByteSink& FileReplacement::Sink() {
  if (!sink_) sink_.reset(new BufferedSink(fd_));
  return *sink_;
}

int FileReplacement::SinkError() const { return sink_ ? sink_->Error() : 0; }

ReplaceResult FileReplacement::Commit() {
  if (!opened_.Ok()) return opened_;
  if (committed_) return {};
  ReplaceResult result;
  if (sink_ && !sink_->Flush()) result = Failed(ReplaceResult::Failure::WriteFailed, sink_->Error());
  // A failed close can mean lost data (a full quota, a network folder): the file is not kept.
  const int closed = ::close(fd_);
  const int closeError = errno;
  fd_ = -1;
  if (result.Ok() && closed != 0) result = Failed(ReplaceResult::Failure::WriteFailed, closeError);
  if (result.Ok() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
    result = Failed(ReplaceResult::Failure::WriteFailed, errno);
  if (result.Ok()) committed_ = true;
  return result;
}

ReplaceResult ReplaceFile(const std::string& name,
                          const std::function<bool(ByteSink& sink)>& produce) {
  FileReplacement replacement(name);
  if (!replacement.Opened().Ok()) return replacement.Opened();
  if (!produce(replacement.Sink()))
    return Failed(ReplaceResult::Failure::WriteFailed, replacement.SinkError());
  return replacement.Commit();
}

} // namespace vodu::platform
