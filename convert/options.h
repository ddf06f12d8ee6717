// The command line of vodu-convert.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vodu::convert {

inline constexpr int MaxJobs = 1024; // workers; far beyond any core count that helps

struct Options {
  std::string folder = "."; // the folder that holds the frames; names resolve against it
  int jobs = 0;             // 1..MaxJobs workers; 0 until set: one per online processor
  bool quiet = false;       // no progress bar
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error; // empty when the arguments were understood; otherwise what is wrong
};

// Reads the arguments after the program name: [-j N | -jN | --jobs N | --jobs=N] [-q | --quiet]
// [-h | --help] [--version] [--] [FOLDER]. Short options do not combine ("-qj4" is refused).
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// The number of online processors, at least 1.
int OnlineProcessors();

// The text of --help, with the default job count filled in.
std::string HelpText(int defaultJobs);

// The text of --version: "vodu-convert " followed by the project's version.
std::string VersionText();

} // namespace vodu::convert
