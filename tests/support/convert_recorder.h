// What the converter reports about each frame, kept for a test to look at afterwards, and the
// job of a folder's frames converted into frames.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "convert/conversion.h"

namespace vodu::testing {

// Records every FrameDone, from any worker. Header-only: a test that uses it links the converter.
class ConvertRecorder final : public convert::ConvertObserver {
public:
  void FrameDone(const convert::FrameOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes.push_back(outcome);
    if (stopAfterFirst != nullptr) stopAfterFirst->store(true);
  }

  std::vector<convert::FrameOutcome> outcomes; // in the order the workers finished them
  std::atomic<bool>* stopAfterFirst = nullptr; // set once the first frame is done

private:
  std::mutex mutex_;
};

// Frames first .. first + count - 1 of folder converted into frames: into outputFolder, or
// beside their sources when it is empty; one worker.
inline convert::Job FolderFramesJob(const std::string& folder, std::int32_t count,
                                    const std::string& outputFolder = {}) {
  convert::Job job;
  job.input = folder;
  job.inputIsFolder = true;
  job.frameCount = count;
  job.outputKind = convert::OutputKind::Frames;
  job.beside = outputFolder.empty();
  job.output = job.beside ? folder : outputFolder;
  job.jobs = 1;
  return job;
}

} // namespace vodu::testing
