/*
 * Keeps what a conversion reports, and lists what it leaves in a folder, for a test to compare;
 * the observer's callbacks append under one mutex.
 */
#include "tests/support/footage_run.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/shade_fixture.h"

namespace vodu::testing {

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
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
  // The new outcome is already counted: with stopAfter 2 the second one sets the flag, with the
  // default -1 the first.
  if (stopFlag != nullptr && int(done.size()) >= stopAfter) stopFlag->store(true);
}

const mosaic::ShadeTable& Shades() {
  static const mosaic::ShadeTable shades = TemplateShades();
  return shades;
}

} // namespace vodu::testing
