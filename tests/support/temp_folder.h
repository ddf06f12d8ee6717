// Fresh folders for tests, and the current directory moved into one for a while.
#pragma once

#include <memory>
#include <string>

namespace vodu::testing {

// A new, empty folder under the system's temporary folder (mkdtemp, so two tests running at
// once never share one), removed with everything in it. Entries a test made read-only, or a
// folder it locked, get their owner's rights back first, so nothing is left behind.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when no folder could be made.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Makes folder the current directory for its own lifetime; the one before comes back after.
class CurrentDirectory {
public:
  explicit CurrentDirectory(const std::string& folder);
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  bool Entered() const { return entered_; }

private:
  std::string before_;
  bool entered_ = false;
};

enum class FolderAccess {
  Owner,    // as mkdtemp makes it: mode 0700
  Everyone, // mode 0777, for rows that drop root's rights and work in it
};

// A fresh folder, or a folder inside made for the purpose, that is the current directory while
// it exists.
class TempCurrentFolder {
public:
  explicit TempCurrentFolder(FolderAccess access = FolderAccess::Owner,
                             const std::string& inside = "");
  const std::string& Path() const { return folder_.Path(); }
  bool Entered() const { return current_ && current_->Entered(); }

private:
  TempFolder folder_;
  std::unique_ptr<CurrentDirectory> current_;
};

} // namespace vodu::testing
