// Fresh folders for tests, and the current directory moved into one for a while.
#pragma once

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

// A fresh folder that is the current directory while it exists.
class TempCurrentFolder {
public:
  TempCurrentFolder() : current_(folder_.Path()) {}
  const std::string& Path() const { return folder_.Path(); }
  bool Entered() const { return current_.Entered(); }

private:
  TempFolder folder_;
  CurrentDirectory current_;
};

} // namespace vodu::testing
