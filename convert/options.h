// vodu-convert's command line: every option is one row of one table (options.cpp), from which
// the parser, its messages and the --help lines are all made.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "convert/job.h"

namespace vodu::convert {

struct ParsedOptions {
  Job job;           // the names and options as given; the destination is not chosen yet
  bool help = false; // --help
  bool version = false;
  std::string error; // empty when the arguments were understood; otherwise what is wrong
  // The first option given that works on a palette (--dither, --hold, --parts-list, --plan),
  // as "--plan"; it needs --palette.
  std::string needsPalette;
};

// One option. A new option is one row: its names, its value, what a missing or bad value is
// told, where the value goes in the job, and its --help lines.
struct OptionRow {
  const char* name;   // the long name, "jobs"
  char letter;        // the short name, 'j'; 0 for none
  const char* value;  // the value's name in --help, "N"; nullptr for an option without a value
  const char* wanted; // what a missing value should have been: "a number of workers"
  // Takes the value (empty for an option without one) into parsed; empty when taken, otherwise
  // the message.
  std::string (*take)(std::string_view value, ParsedOptions& parsed);
  // The help text, lines apart by '\n', set at column 24. A line "@VALUE<tab>text" starts another
  // form of the option ("--bricks WxH"). "{jobs}" stands for the default number of workers.
  const char* help;
};

// Every option, in the order --help lists them.
std::span<const OptionRow> OptionRows();

// Reads the arguments after the program name with getopt_long, as GNU tools do: options and up
// to two names (INPUT, then OUTPUT) in any order, short options combined ("-qj4"), an option's
// value attached or following ("-j4", "-j 4", "--jobs=4", "--jobs 4"), long options abbreviated
// to any unique prefix ("--jo 4"), "--" ending the options. Not reentrant: getopt_long keeps its
// state in globals, which this resets at each call.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// The option lines of --help, made from the table, with the default job count filled in.
std::string OptionHelp(int defaultJobs);

// The text of --help, with the default job count filled in.
std::string HelpText(int defaultJobs);

// The text of --version: "vodu-convert " followed by the project's version.
std::string VersionText();

} // namespace vodu::convert
