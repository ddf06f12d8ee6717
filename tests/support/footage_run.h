// Running ConvertFootage in a test: an observer that keeps what it is told, the built-in
// template's shade table, and what a folder holds afterwards.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert/conversion.h"

namespace vodu::testing {

// The names in folder, sorted (hidden ones too).
std::vector<std::string> FolderNames(const std::string& folder);

class RecordingObserver final : public convert::ConvertObserver {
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

} // namespace vodu::testing
