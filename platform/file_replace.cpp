#include "platform/file_replace.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/folder_open.h"
#include "platform/signal_cleanup.h"
#include "platform/text.h"

namespace vodu::platform {
namespace {

constexpr std::size_t SinkBufferSize = 64 * 1024;   // bytes gathered before one write
constexpr int TemporaryNameTries = 16;              // fresh random names before giving up
constexpr std::size_t MaxBaseInTemporaryName = 200; // keeps the temporary name under NAME_MAX
constexpr std::size_t SuffixLength = 6;             // random letters or digits after the dot
constexpr mode_t PermissionBits = 0777;             // what a replaced file keeps

ReplaceResult Failed(ReplaceResult::Failure failure, int error) {
  ReplaceResult r;
  r.failure = failure;
  r.error = error;
  return r;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether folder/name still is the file open as fd (nobody removed or replaced the name).
bool NameLeadsTo(int folder, const char* name, int fd) {
  struct stat byName {};
  struct stat byFd {};
  return ::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
         SameFile(byName, byFd);
}

int LockExclusive(int fd, int how) {
  int r;
  do {
    r = ::flock(fd, how);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Six random letters or digits; the clock stands in while the kernel has no randomness yet.
void RandomSuffix(char* out, int attempt) {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[SuffixLength] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = std::uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                        std::uint64_t(::gettid()) << 32 ^ std::uint64_t(attempt);
    for (auto& b : bytes)
      b = std::uint8_t(mix >>= 8);
  }
  for (std::size_t k = 0; k < SuffixLength; ++k)
    out[k] = Alphabet[bytes[k] % (sizeof Alphabet - 1)];
}

bool IsSuffixCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The base of a temporary name ".<base>.XXXXXX", or empty when name has another form.
std::string_view TemporaryBase(std::string_view name) {
  if (name.size() < 1 + 1 + 1 + SuffixLength || name.front() != '.') return {};
  const std::size_t dot = name.size() - SuffixLength - 1;
  if (name[dot] != '.') return {};
  for (std::size_t k = dot + 1; k < name.size(); ++k)
    if (!IsSuffixCharacter(name[k])) return {};
  return name.substr(1, dot - 1);
}

// What the target's name holds now. Returns 0 with keep set when a regular file is to be
// replaced (its mode and owner are carried over), 0 with keep clear for a new name or a link,
// and otherwise the reason the name is refused.
int CheckTarget(int folder, const char* base, struct stat& old, bool& keep) {
  keep = false;
  if (::fstatat(folder, base, &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(old.st_mode)) return 0;
  if (S_ISDIR(old.st_mode)) return EISDIR;
  if (S_ISFIFO(old.st_mode)) return IsPipe;
  if (S_ISSOCK(old.st_mode)) return IsSocket;
  if (S_ISCHR(old.st_mode)) return IsCharacterDevice;
  if (S_ISBLK(old.st_mode)) return IsBlockDevice;
  if (!S_ISREG(old.st_mode)) return NotRegularFile;
  // A file this process may not write is not replaced behind its owner's back, although the
  // folder's rights would allow the rename.
  if (::faccessat(folder, base, W_OK, AT_EACCESS) != 0) return errno;
  keep = true;
  return 0;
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
    return Written(WriteAll(fd_, data, size));
  }

  bool Flush() {
    if (error_ != 0) return false;
    const std::size_t used = used_;
    used_ = 0;
    return Written(WriteAll(fd_, buffer_, used));
  }

  int Error() const { return error_; }

private:
  bool Written(int error) {
    error_ = error;
    return error == 0;
  }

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
    text += ": ";
    text += ErrorText(result.error);
  }
  return text;
}

FileReplacement::FileReplacement(const std::string& name) {
  if (const int error = Open(name); error != 0)
    opened_ = Failed(ReplaceResult::Failure::CannotCreate, error);
}

int FileReplacement::Open(const std::string& name) {
  if (name.empty()) return ENOENT;
  const std::size_t slash = name.rfind('/');
  base_ = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base_.empty()) return EISDIR;
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  int error = 0;
  folder_ = OpenFolder(folder, error);
  if (folder_ < 0) return error;

  struct stat old {};
  bool keep = false;
  if (const int error = CheckTarget(folder_, base_.c_str(), old, keep); error != 0) return error;

  temporary_.assign(1, '.');
  temporary_.append(base_, 0, MaxBaseInTemporaryName).append(1, '.').append(SuffixLength, 'X');
  char* suffix = temporary_.data() + temporary_.size() - SuffixLength;
  error = EEXIST;
  for (int attempt = 0; attempt < TemporaryNameTries && fd_ < 0; ++attempt) {
    RandomSuffix(suffix, attempt);
    // Tracked before it exists, so that no moment passes in which a signal would leave it.
    tracked_ = TrackTemporary(folder_, temporary_.c_str());
    // Mode 0666 goes through the umask and the folder's default ACL: a new file's permissions.
    fd_ = ::openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   0666);
    const int openError = errno;
    TemporaryCreated();
    if (fd_ < 0) {
      error = openError;
      ForgetTemporary(tracked_);
      tracked_ = -1;
      if (error != EEXIST) break;
      continue;
    }
    // A stale sweep may have taken the lock between the create and this lock and removed the
    // name: the file then is no longer this replacement's, and a fresh name is made. Where the
    // file system has no flock, no sweep can lock the file either, and it is kept.
    if (LockExclusive(fd_, LOCK_EX) != 0 || NameLeadsTo(folder_, temporary_.c_str(), fd_)) break;
    ::close(fd_);
    fd_ = -1;
    ForgetTemporary(tracked_);
    tracked_ = -1;
  }
  if (fd_ < 0) return error;
  if (keep) {
    // Owner first: a change of owner clears the set-id bits, which are not carried anyway. A
    // file that cannot take them (root squashed on a network folder) keeps a new file's.
    if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    }
    if (::fchmod(fd_, old.st_mode & PermissionBits) != 0) {
    }
  }
  return 0;
}

FileReplacement::~FileReplacement() {
  Discard();
  if (folder_ >= 0) ::close(folder_);
}

ByteSink& FileReplacement::Sink() {
  if (!sink_) sink_.reset(new BufferedSink(fd_));
  return *sink_;
}

int FileReplacement::SinkError() const { return sink_ ? sink_->Error() : 0; }

ReplaceResult FileReplacement::Commit() {
  if (!opened_.Ok()) return opened_;
  if (committed_) return {};
  int error = 0;
  if (sink_ && !sink_->Flush()) error = sink_->Error();
  // The content reaches the device before the name moves: after a power cut the name holds the
  // old file or the whole new one, also where the file system does not order the two.
  else if (fd_ < 0 || ::fsync(fd_) != 0)
    error = fd_ < 0 ? EBADF : errno;
  // Renamed while still locked, so that no sweep takes the file for a stale one first. The
  // rename replaces a link at the name, never what it leads to.
  else if (::renameat(folder_, temporary_.c_str(), folder_, base_.c_str()) != 0)
    error = errno;
  if (error != 0) {
    Discard();
    return Failed(ReplaceResult::Failure::WriteFailed, error);
  }
  committed_ = true;
  ForgetTemporary(tracked_);
  tracked_ = -1;
  // Write errors that a network folder reports late were reported by fsync above.
  ::close(fd_);
  fd_ = -1;
  return {};
}

void FileReplacement::Discard() {
  if (fd_ < 0) return;
  ::unlinkat(folder_, temporary_.c_str(), 0);
  ForgetTemporary(tracked_);
  tracked_ = -1;
  ::close(fd_);
  fd_ = -1;
}

ReplaceResult ReplaceFile(const std::string& name,
                          const std::function<bool(ByteSink& sink)>& produce) {
  FileReplacement replacement(name);
  if (!replacement.Opened().Ok()) return replacement.Opened();
  if (!produce(replacement.Sink()))
    return Failed(ReplaceResult::Failure::WriteFailed, replacement.SinkError());
  return replacement.Commit();
}

int RemoveStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours) {
  int error = 0;
  const int opened = OpenFolder(folder, error);
  if (opened < 0) return 0;
  // O_PATH gives no listing: the folder is opened again through its descriptor to be read.
  const int listed = ::openat(opened, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(opened);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return 0;
  }
  const int folderFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view base = TemporaryBase(entry->d_name);
    if (base.empty() || !ours(base)) continue;
    const int fd = ::openat(folderFd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock is held from here to the removal, so a writer that locks its new file after this
    // finds the name gone and starts over under another name.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockExclusive(fd, LOCK_EX | LOCK_NB) == 0 &&
        NameLeadsTo(folderFd, entry->d_name, fd) && ::unlinkat(folderFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

} // namespace vodu::platform
