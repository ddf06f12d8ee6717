// vodu-convert from its arguments to its exit status.
#pragma once

#include <span>
#include <string_view>

namespace vodu::convert {

enum ExitStatus : int {
  AllConverted = 0,
  SomeFailed = 1,
  CannotStart = 2, // bad options, a folder that cannot be used, an engine that cannot start
  Interrupted = 130,
};

// Parses args (those after the program name), converts the folder's sequence and prints what
// the user is to see: help and version texts and the notice of an empty folder on standard
// output; problems, the progress bar (on a terminal, unless quiet) and the closing count of
// failures on standard error. A first SIGINT stops it after the frames in progress; a second
// one, SIGTERM, SIGHUP and SIGPIPE end it at once (platform/signal_cleanup.h).
int RunConvert(std::span<const std::string_view> args);

} // namespace vodu::convert
