/*
 * Makes a folder with a unique name, moves the current directory and undoes both in destructors.
 * TempCurrentFolder joins the two, and its directory member is destroyed first, so the process has
 * left the folder before it is removed. Failures do not throw here: they show as an empty path or
 * a false Entered().
 */
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <unistd.h>

namespace vodu::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "vodu-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // An entry gets its rights before the iterator moves on, so a locked subfolder can be opened
  // when its turn comes.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows a link, which could change a file outside the folder.
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

CurrentDirectory::CurrentDirectory(const std::string& folder) {
  std::error_code error;
  before_ = fs::current_path(error).string();
  if (error || folder.empty()) return;
  fs::current_path(folder, error);
  entered_ = !error;
}

CurrentDirectory::~CurrentDirectory() {
  std::error_code ignored;
  if (entered_) fs::current_path(before_, ignored);
}

TempCurrentFolder::TempCurrentFolder(FolderAccess access, const std::string& inside) {
  if (folder_.Path().empty()) return;
  const fs::path enter =
      inside.empty() ? fs::path(folder_.Path()) : folder_.Path() / fs::path(inside);
  std::error_code error;
  fs::create_directories(enter, error);
  if (error) return;
  if (access == FolderAccess::Everyone) {
    fs::permissions(folder_.Path(), fs::perms::all, error);
    fs::permissions(enter, fs::perms::all, error);
    if (error) return;
  }
  current_ = std::make_unique<CurrentDirectory>(enter.string());
}

} // namespace vodu::testing
