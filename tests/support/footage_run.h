// Running ConvertFootage in a test: a temporary folder, an observer that keeps what it is told,
// and the built-in template's shade table.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert/footage.h"

namespace vodu::testing {

// A new empty folder under the system's temporary folder, removed with all it holds.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted (hidden ones too).
  std::vector<std::string> Names() const;

private:
  std::string path_;
};

class RecordingObserver final : public convert::FootageObserver {
public:
  void Expect(std::int32_t frames) override;
  void Warn(const std::string& text) override;
  void FrameDone(const convert::FrameOutcome& outcome) override;

  // Set to stop the run once this many frames are done (with the job's stop flag).
  std::atomic<bool>* stopFlag = nullptr;
  int stopAfter = -1;

  std::mutex mutex;
  std::vector<std::int32_t> expected;
  std::vector<std::string> warnings;
  std::vector<convert::FrameOutcome> done;
};

const mosaic::ShadeTable& Shades();

std::vector<std::uint8_t> FileBytes(const std::string& path);

} // namespace vodu::testing
