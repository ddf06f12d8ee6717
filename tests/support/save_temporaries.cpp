/*
 * Lists a folder's dot-named entries and polls that list until it is long enough, so a test can
 * act while a save is under way.
 */
#include "tests/support/save_temporaries.h"

#include <filesystem>
#include <thread>

namespace vodu::testing {

std::set<std::string> SaveTemporaries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives the end iterator, and the set stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') names.insert(name);
  }
  return names;
}

bool AwaitSaveTemporaries(const std::string& folder, std::size_t count,
                          std::chrono::seconds patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (SaveTemporaries(folder).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

} // namespace vodu::testing
