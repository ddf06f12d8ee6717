// Replacing a file as a whole: the new content goes into a temporary file beside the target,
// which is renamed over the target's name only once it is complete and on the device, so a
// reader sees the old file or the new one and never a part of either, and a failed write keeps
// the old file.
//
// The rules every writer of the program shares:
// - The name itself is replaced. A symbolic link at the name is replaced by the rename (the
//   link goes, what it leads to is untouched); no path through a link at the name is opened.
//   A directory, a pipe or another special file at the name is refused, each with a reason of
//   its own (EISDIR, IsPipe, IsSocket, IsCharacterDevice, IsBlockDevice in platform/text.h), and
//   so is a regular file this process may not write. Links among the folders before the name
//   are followed as OpenFolder (platform/folder_open.h) follows them: not one that another user
//   planted in a sticky folder anyone may write to (UntrustedLink).
// - A replaced regular file keeps its permission bits (rwx for owner, group and others), and
//   its owner and group when the process runs as root; a new file, and one that replaces a
//   link, takes the umask's permissions.
// - The temporary file ".<name>.XXXXXX" is locked (flock) while it is written and removed on
//   every failure, on SIGINT, SIGTERM, SIGHUP and SIGPIPE once EndOnSignals is in force
//   (platform/signal_cleanup.h), and by RemoveStaleTemporaries after a harder end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  int error = 0; // the system's reason (an errno value) or one of the platform's own
                 // (platform/text.h); 0 when the writer itself gave up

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

  // Flushes the sink, syncs the temporary file to the device, renames it over the target's
  // name and closes it. A failure removes the temporary file.
  ReplaceResult Commit();

private:
  class BufferedSink;

  // Checks the name and creates the locked temporary file; 0 or the reason it cannot.
  int Open(const std::string& name);
  // Removes and closes the temporary file unless it was renamed.
  void Discard();

  ReplaceResult opened_;
  int folder_ = -1;       // the target's folder, open; every name below is relative to it
  std::string base_;      // the target's last component
  std::string temporary_; // ".<base>.XXXXXX"
  int tracked_ = -1;      // the temporary's entry in the signal-time table
  int fd_ = -1;
  bool committed_ = false;
  std::unique_ptr<BufferedSink> sink_;
};

// The common case: produce writes the whole content into the sink and returns false when it
// gave up (an encoder error); the file is then not replaced.
ReplaceResult ReplaceFile(const std::string& name,
                          const std::function<bool(ByteSink& sink)>& produce);

// Removes from folder the temporary files of replacements whose writer is gone: entries named
// ".<base>.XXXXXX" (six letters or digits) for which ours(base) holds, that are regular files
// and whose lock can be taken. A live writer's file, locked, is kept, and so is any file that
// cannot be opened or locked here. Safe while other processes replace files in the folder.
// The folder is opened as OpenFolder opens it; one it refuses is left alone. Returns how many
// were removed.
int RemoveStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours);

} // namespace vodu::platform
