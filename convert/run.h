// vodu-convert from its arguments to its exit status.
#pragma once

#include <span>
#include <string_view>

namespace vodu::convert {

enum ExitStatus : int {
  AllConverted = 0,
  SomeFailed = 1,
  CannotStart = 2, // bad options or output name, an input or output folder that cannot be used,
                   // footage that cannot be converted, an engine that cannot start, or
                   // standard output that cannot be written
  Interrupted = 130,
};

// Parses args (those after the program name), converts a folder's sequence or footage and prints
// what the user is to see: help and version texts and the notices about a folder's frames on
// standard output (a failed write there is reported and exits with CannotStart); problems, the
// progress bar (on a terminal, unless quiet) and the closing count of failures on standard
// error. A first SIGINT stops it after the frames in progress; a second one, SIGTERM, SIGHUP and
// SIGPIPE end it at once (platform/signal_cleanup.h).
int RunConvert(std::span<const std::string_view> args);

} // namespace vodu::convert
