/*
 * Settles where a conversion writes and gets a folder ready for it. ChooseDestination turns the
 * options into a path and a kind stored in the job, creating nothing on disk, while
 * PrepareOutputFolder opens or makes a folder and checks that it can be written in. Both return a
 * message on failure, so an empty string means success.
 */
#include "convert/destination.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/output_format.h"
#include "platform/folder_open.h"
#include "platform/text.h"

namespace vodu::convert {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string DefaultFootageOutput(const std::string& input) {
  const std::string_view extension = Extension(input);
  const std::string stem = input.substr(0, input.size() - extension.size());
  if (FormatOfName(input) != nullptr) return stem + "-vodu" + std::string(extension);
  return stem + "-vodu.mp4";
}

std::string ChooseDestination(Job& job) {
  // These defaults suit the branches that end in a folder; only a file format found below replaces
  // Frames.
  job.beside = false;
  job.outputKind = OutputKind::Frames;
  if (!job.outputFolder.empty()) {
    job.output = job.outputFolder;
    return {};
  }
  if (job.output.empty()) {
    if (job.inputIsFolder) {
      job.output = job.input;
      job.beside = true;
    } else {
      job.output = DefaultFootageOutput(job.input);
      // The lookup is not checked for null: the name ends in an extension the table has just
      // recognised or in .mp4, so .mp4 must stay in the table.
      job.outputKind = FormatOfName(job.output)->kind;
    }
    return {};
  }
  // Tested before the extension, so an existing directory called "x.mp4" is still taken as a
  // folder.
  if (job.output.back() == '/' || IsDirectory(job.output)) return {};
  if (const OutputFormat* format = FormatOfName(job.output)) {
    job.outputKind = format->kind;
    return {};
  }
  const std::string_view extension = Extension(job.output);
  return job.output + ": unknown output extension" +
         (extension.empty() ? std::string(" (none)") : " '" + std::string(extension) + "'") +
         "; known: " + KnownExtensions() + ", or a folder ending in '/'";
}

std::string PrepareOutputFolder(const std::string& folder, bool* created) {
  if (created != nullptr) *created = false;
  int error = 0;
  int fd = platform::OpenFolder(folder, error);
  if (fd < 0 && error == ENOENT) {
    // The missing folder is made in its parent, which is reached by the same rules.
    const std::size_t end = folder.find_last_not_of('/');
    const std::size_t slash = folder.rfind('/', end);
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : folder.substr(0, slash);
    // Without a slash, npos + 1 wraps to 0 and the length becomes end + 1, the whole name. For
    // "a/b/", end is 2 and slash 1, giving parent "a" and name "b".
    const std::string name = folder.substr(slash + 1, end - slash);
    const int parentFd = platform::OpenFolder(parent, error);
    if (parentFd < 0) return platform::ErrorText(error);
    const bool made = ::mkdirat(parentFd, name.c_str(), 0777) == 0;
    // EEXIST means something took the name since the first open; the reopening below decides
    // whether it is a usable folder.
    error = made || errno == EEXIST ? 0 : errno;
    ::close(parentFd);
    if (error != 0) return platform::ErrorText(error);
    if (made && created != nullptr) *created = true;
    fd = platform::OpenFolder(folder, error);
  }
  if (fd < 0) return platform::ErrorText(error);
  ::close(fd);
  // Opening the folder does not prove that entries can be created in it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return platform::ErrorText(errno);
  return {};
}

} // namespace vodu::convert
