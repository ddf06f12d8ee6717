/*
 * Lets a root process become the ordinary user and hands a tree of files to that user beforehand;
 * for a process that is not root both succeed without doing anything.
 */
#include "tests/support/unprivileged.h"

#include <filesystem>
#include <grp.h>
#include <unistd.h>

namespace vodu::testing {

bool DropRootRights() {
  if (::geteuid() != 0) return true;
  // Groups go first: once setuid has succeeded, the process may no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(UnprivilegedUser) == 0 &&
         ::setuid(UnprivilegedUser) == 0 && ::geteuid() == UnprivilegedUser;
}

bool GiveToUnprivilegedUser(const std::string& path) {
  if (::geteuid() != 0) return true;
  namespace fs = std::filesystem;
  if (::lchown(path.c_str(), UnprivilegedUser, UnprivilegedUser) != 0) return false;
  std::error_code error;
  // Looks at the link itself, so a link to a folder is handed over but not entered.
  if (!fs::is_directory(fs::symlink_status(path, error))) return true;
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (::lchown(it->path().c_str(), UnprivilegedUser, UnprivilegedUser) != 0) return false;
  return !error;
}

} // namespace vodu::testing
