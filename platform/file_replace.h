// Replacing a file as a whole: the new content goes into a temporary file beside the target,
// which is renamed over the target's name only once it is complete, so a reader sees the old
// file or the new one and never a part of either, and a failed write keeps the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/byte_sink.h"

namespace vodu::platform {

struct ReplaceResult {
  enum class Failure {
    None,
    CannotCreate, // the target cannot be replaced or no temporary file can be made beside it;
                  // nothing was written and an existing file keeps its content
    WriteFailed,  // writing, syncing or renaming failed; the temporary file is gone and an
                  // existing file keeps its content
  };
  Failure failure = Failure::None;
  int error = 0; // the system's reason (an errno value); 0 when the writer itself gave up

  bool Ok() const { return failure == Failure::None; }
};

// "the file cannot be created: Permission denied", "writing the file failed: No space left on
// device", or the first half alone when there is no system reason.
std::string Describe(const ReplaceResult& result);

// One replacement in progress. The temporary file is created by the constructor and removed by
// the destructor unless Commit succeeded. Not copyable; one thread at a time.
class FileReplacement {
public:
  explicit FileReplacement(const std::string& name);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // How the creation went: Ok, or CannotCreate with the reason.
  const ReplaceResult& Opened() const { return opened_; }

  // The temporary file, open for reading and writing and positioned at its start (for writers
  // that seek, such as a video muxer); -1 when it could not be created. Bytes written here
  // directly and through Sink() must not be mixed.
  int Descriptor() const { return fd_; }

  // A buffered sink over Descriptor(); it keeps the first write error for Commit to report.
  ByteSink& Sink();

  // The first system error the sink met, 0 while none.
  int SinkError() const;

  // Flushes the sink, renames the temporary file over the target's name and closes it. A
  // failure removes the temporary file.
  ReplaceResult Commit();

private:
  class BufferedSink;

  ReplaceResult opened_;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  std::unique_ptr<BufferedSink> sink_;
};

// The common case: produce writes the whole content into the sink and returns false when it
// gave up (an encoder error); the file is then not replaced.
ReplaceResult ReplaceFile(const std::string& name,
                          const std::function<bool(ByteSink& sink)>& produce);

} // namespace vodu::platform
