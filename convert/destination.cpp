#include "convert/destination.h"
#include "platform/folder_open.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vodu::convert {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The extension of the last component of name with its dot ("clip.MP4" -> ".MP4"); empty when
// there is none. A leading dot alone (".hidden") is no extension.
std::string_view Extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return last.substr(dot);
}

bool SameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k] >= 'A' && text[k] <= 'Z' ? char(text[k] - 'A' + 'a') : text[k];
    if (c != lower[k]) return false;
  }
  return true;
}

} // namespace

std::optional<OutputKind> KindOfExtension(std::string_view name) {
  const std::string_view extension = Extension(name);
  for (const char* video : {".mp4", ".mkv", ".mov", ".webm"})
    if (SameLetters(extension, video)) return OutputKind::Video;
  if (SameLetters(extension, ".gif")) return OutputKind::Gif;
  if (SameLetters(extension, ".png")) return OutputKind::Still;
  return std::nullopt;
}

std::string DefaultFootageOutput(const std::string& input) {
  const std::string_view extension = Extension(input);
  const std::string stem = input.substr(0, input.size() - extension.size());
  if (KindOfExtension(input)) return stem + "-vodu" + std::string(extension);
  return stem + "-vodu.mp4";
}

ChosenDestination ChooseDestination(const Options& options, bool inputIsFolder) {
  ChosenDestination chosen;
  Destination& destination = chosen.destination;
  if (!options.outputFolder.empty()) {
    destination.path = options.outputFolder;
    return chosen;
  }
  if (options.output.empty()) {
    if (inputIsFolder) {
      destination.path = options.input;
      destination.beside = true;
    } else {
      destination.path = DefaultFootageOutput(options.input);
      destination.kind = *KindOfExtension(destination.path);
    }
    return chosen;
  }
  destination.path = options.output;
  if (options.output.back() == '/' || IsDirectory(options.output)) return chosen;
  if (const std::optional<OutputKind> kind = KindOfExtension(options.output)) {
    destination.kind = *kind;
    return chosen;
  }
  const std::string_view extension = Extension(options.output);
  chosen.error =
      options.output + ": unknown output extension" +
      (extension.empty() ? std::string(" (none)") : " '" + std::string(extension) + "'") +
      "; known: .mp4 .mkv .mov .webm .gif .png, or a folder ending in '/'";
  return chosen;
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
    const std::string name = folder.substr(slash + 1, end - slash);
    const int parentFd = platform::OpenFolder(parent, error);
    if (parentFd < 0) return platform::ErrorText(error);
    const bool made = ::mkdirat(parentFd, name.c_str(), 0777) == 0;
    error = made || errno == EEXIST ? 0 : errno;
    ::close(parentFd);
    if (error != 0) return platform::ErrorText(error);
    if (made && created != nullptr) *created = true;
    fd = platform::OpenFolder(folder, error);
  }
  if (fd < 0) return platform::ErrorText(error);
  ::close(fd);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return platform::ErrorText(errno);
  return {};
}

} // namespace vodu::convert
