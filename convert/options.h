// The command line of vodu-convert.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "convert/brick_count.h"
#include "frames/frame_names.h"
#include "mosaic/brick_painter.h"

namespace vodu::convert {

inline constexpr int MaxJobs = 1024; // workers; far beyond any core count that helps
inline constexpr int MaxBrickSide = mosaic::MaxFrameSide; // bricks on a side of a mosaic
inline constexpr std::int32_t LastStartFrame = frames::LastFrameNumber;

inline constexpr int DefaultCrf = 23;
inline constexpr const char* DefaultPreset = "medium";
inline constexpr double DefaultGifRate = 15; // frames per second at most in a GIF
// A frame folder made into a movie plays at the player's starting rate, so the movie moves as
// the player shows the folder before its rate is touched.
inline constexpr double DefaultFolderRate = 10;

struct Options {
  std::string input = "."; // a frame folder or a footage file; names in a folder resolve against it
  std::string output;      // OUTPUT as given: a folder or a file; empty when not given
  std::string outputFolder; // --output DIR: the folder the converted frames go to; empty: none
  int jobs = 0;             // 1..MaxJobs workers; 0 until set: one per online processor
  bool quiet = false;       // no progress bar
  bool help = false;
  bool version = false;
  BrickCount bricks;    // --bricks: 0 x 0 when not given; high 0 with --bricks W alone
  int crf = DefaultCrf; // 0..51
  std::string preset = DefaultPreset; // one of x264's presets
  double gifRate = DefaultGifRate;    // frames per second, 1..50
  std::int32_t start = 0;             // the first frame number of a folder's sequence
  bool skipExisting = false;
  double folderRate = DefaultFolderRate; // --fps: frames per second of a folder made into a movie
  bool fast = false;                     // the fast PNG encoder
};

struct ParsedOptions {
  Options options;
  std::string error; // empty when the arguments were understood; otherwise what is wrong
};

// Reads the arguments after the program name with getopt_long, as GNU tools do: options and up
// to two names (INPUT, then OUTPUT) in any order, short options combined ("-qj4"), an option's
// value attached or following ("-j4", "-j 4", "--jobs=4", "--jobs 4"), long options abbreviated
// to any unique prefix ("--jo 4"), "--" ending the options. Not reentrant: getopt_long keeps its
// state in globals, which this resets at each call.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// The number of online processors, at least 1.
int OnlineProcessors();

// The text of --help, with the default job count filled in.
std::string HelpText(int defaultJobs);

// The text of --version: "vodu-convert " followed by the project's version.
std::string VersionText();

} // namespace vodu::convert
