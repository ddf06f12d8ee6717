#include "convert/options.h"

#include <charconv>
#include <cstdio>
#include <unistd.h>

#include "convert/memory_budget.h"

#ifndef VODU_VERSION
#error "VODU_VERSION must name the project's version"
#endif

namespace vodu::convert {
namespace {

// A whole number of workers in 1..MaxJobs, or 0 when text is anything else.
int JobCount(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value >= 1 && value <= MaxJobs ? value : 0;
}

std::string BadJobs(std::string_view text) {
  return "--jobs needs a whole number from 1 to " + std::to_string(MaxJobs) + ", not '" +
         std::string(text) + "'";
}

} // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  bool folderGiven = false;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      if (folderGiven) {
        parsed.error = "only one folder can be given ('" + options.folder + "' and '" +
                       std::string(arg) + "')";
        return parsed;
      }
      options.folder = std::string(arg);
      folderGiven = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-j" || arg == "--jobs") {
      if (k + 1 == args.size()) {
        parsed.error = std::string(arg) + " needs a number of workers";
        return parsed;
      }
      options.jobs = JobCount(args[++k]);
      if (options.jobs == 0) {
        parsed.error = BadJobs(args[k]);
        return parsed;
      }
    } else if (arg.starts_with("--jobs=") || arg.starts_with("-j")) {
      const std::string_view value = arg.substr(arg[1] == 'j' ? 2 : 7);
      options.jobs = JobCount(value);
      if (options.jobs == 0) {
        parsed.error = BadJobs(value);
        return parsed;
      }
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      parsed.error = "unknown option '" + std::string(arg) + "'";
      return parsed;
    }
  }
  if (options.folder.empty()) parsed.error = "the folder name is empty";
  return parsed;
}

int OnlineProcessors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return 1;
  return count > MaxJobs ? MaxJobs : int(count);
}

std::string HelpText(int defaultJobs) {
  char budget[32];
  std::snprintf(budget, sizeof budget, "%.1f GiB", double(DefaultMemoryBudget()) / (1 << 30));
  return "Usage: vodu-convert [OPTION]... [FOLDER]\n"
         "Converts the frame sequence in FOLDER (default: the current directory) into brick\n"
         "mosaics, exactly as VODU Movie does with \"Save\" ticked: frame-0000.png,\n"
         "frame-0001.png, ... up to the first number whose file is missing, empty or a folder.\n"
         "Every pixel becomes a 16 x 16 brick; each converted frame is written beside its source\n"
         "as frame-vodu-NNNN.png (same number), replacing a file of that name.\n"
         "\n"
         "Options:\n"
         "  -j, --jobs N   convert with N workers, one frame each at a time\n"
         "                 (default: one per online processor, here " +
         std::to_string(defaultJobs) +
         ")\n"
         "  -q, --quiet    show no progress bar\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "On a terminal a progress bar shows the frames done of the sequence's length, the frames\n"
         "per second and the time left; when standard error is not a terminal only problems\n"
         "are printed there.\n"
         "\n"
         "Memory stays bounded: a frame of W x H pixels takes about W x H x 1028 bytes while it\n"
         "is converted (its mosaic has 256 times its pixels). A worker waits before it takes on\n"
         "a frame that would bring the frames in flight past half of the memory (here " +
         budget +
         "),\n"
         "unless no other frame is in flight.\n"
         "\n"
         "Problems are named with the file and the reason, for example\n"
         "  vodu-convert: frame-0003.png: not a PNG file\n"
         "A frame that cannot be read, decoded, converted or written is skipped: no file is\n"
         "written for it and an existing frame-vodu-NNNN.png of that number keeps its content;\n"
         "the other frames are still converted. A frame whose image data is damaged or cut off\n"
         "is converted from the rows before the damage, as the player shows it, with a warning.\n"
         "The frames to convert are counted once at the start; a frame that has gone or cannot\n"
         "be read by the time its turn comes is a problem like any other.\n"
         "\n"
         "Exit status:\n"
         "  0    every frame converted; also when FOLDER holds no frame-0000.png (a notice says\n"
         "       so and nothing is written)\n"
         "  1    some frames could not be converted (each is named on standard error)\n"
         "  2    bad options, or FOLDER does not exist or cannot be read\n"
         "  130  interrupted (Ctrl+C): the frames in progress are finished and no more are\n"
         "       started; a second Ctrl+C stops at once and removes the unfinished files\n"
         "  129, 141, 143  ended at once by SIGHUP, SIGPIPE or SIGTERM (128 + the signal's\n"
         "       number); the unfinished files are removed\n"
         "A conversion killed outright leaves a hidden .frame-vodu-NNNN.png.XXXXXX file; the\n"
         "next run in that folder removes it.\n";
}

std::string VersionText() { return std::string("vodu-convert ") + VODU_VERSION; }

} // namespace vodu::convert
