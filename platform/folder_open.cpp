#include "platform/folder_open.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"

namespace vodu::platform {
namespace {

constexpr int MaxLinks = 40; // links followed in one resolution, as the kernel's MAXSYMLINKS

// Pushes the names of path onto pending so that the first name is popped first.
void PushNames(const std::string& path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) pending.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Whether a link with the given owner, found in the folder described by folder, may be followed.
bool MayFollow(const struct stat& folder, uid_t linkOwner) {
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || linkOwner == folder.st_uid || linkOwner == ::geteuid();
}

int Fail(int& error, int reason, int a, int b = -1) {
  error = reason;
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return -1;
}

} // namespace

int OpenFolder(const std::string& path, int& error) {
  error = 0;
  if (path.empty()) return Fail(error, ENOENT, -1);
  std::vector<std::string> pending;
  PushNames(path, pending);
  int folder = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Fail(error, errno, -1);
  int links = 0;
  std::string target;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    const int next = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat entry {};
    if (next < 0 || ::fstat(next, &entry) != 0) return Fail(error, errno, folder, next);
    if (!S_ISLNK(entry.st_mode)) {
      ::close(folder);
      folder = next;
      continue;
    }
    struct stat here {};
    if (++links > MaxLinks) return Fail(error, ELOOP, folder, next);
    if (::fstat(folder, &here) != 0) return Fail(error, errno, folder, next);
    if (!MayFollow(here, entry.st_uid)) return Fail(error, UntrustedLink, folder, next);
    // The link read through its own descriptor: the one whose owner was checked.
    target.resize(PATH_MAX);
    const ssize_t n = ::readlinkat(next, "", target.data(), target.size());
    if (n < 0 || std::size_t(n) >= target.size())
      return Fail(error, n < 0 ? errno : ENAMETOOLONG, folder, next);
    target.resize(std::size_t(n));
    ::close(next);
    if (target.empty()) return Fail(error, ENOENT, folder);
    PushNames(target, pending);
    if (target.front() == '/') {
      ::close(folder);
      folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) return Fail(error, errno, -1);
    }
  }
  struct stat end {};
  if (::fstat(folder, &end) != 0) return Fail(error, errno, folder);
  if (!S_ISDIR(end.st_mode)) return Fail(error, ENOTDIR, folder);
  return folder;
}

} // namespace vodu::platform
