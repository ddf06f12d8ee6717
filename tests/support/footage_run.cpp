#include "tests/support/footage_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/shade_fixture.h"

namespace vodu::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vodu-footage-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code error;
  // A test may leave a folder read-only; open it up so that it can go.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
    if (entry.is_directory(error))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

std::vector<std::string> TempFolder::Names() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void RecordingObserver::Expect(std::int32_t frames) {
  std::lock_guard lock(mutex);
  expected.push_back(frames);
}

void RecordingObserver::Warn(const std::string& text) {
  std::lock_guard lock(mutex);
  warnings.push_back(text);
}

void RecordingObserver::FrameDone(const convert::FrameOutcome& outcome) {
  std::lock_guard lock(mutex);
  done.push_back(outcome);
  if (stopFlag != nullptr && int(done.size()) >= stopAfter) stopFlag->store(true);
}

const mosaic::ShadeTable& Shades() {
  static const mosaic::ShadeTable shades = TemplateShades();
  return shades;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vodu::testing
