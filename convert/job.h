// One conversion, as the command line describes it: what is read, what is made of it and how.
// Folders and footage alike; every stage of the converter reads its settings from here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/brick_count.h"
#include "frames/frame_names.h"
#include "mosaic/brick_painter.h"
#include "mosaic/palette_mapping.h"

namespace vodu::media {
struct FrameCensus;
}

namespace vodu::convert {

struct LoadedPalette;

using engine::BrickCount;

inline constexpr int MaxJobs = 1024; // workers; far beyond any core count that helps
inline constexpr int MaxBrickSide = mosaic::MaxFrameSide; // bricks on a side of a mosaic
inline constexpr std::int32_t LastStartFrame = frames::LastFrameNumber;

inline constexpr int DefaultCrf = 23;
inline constexpr const char* DefaultPreset = "medium";
inline constexpr double DefaultGifRate = 15; // frames per second at most in a GIF
// A frame folder made into a movie plays at the player's starting rate, so the movie moves as
// the player shows the folder before its rate is touched.
inline constexpr double DefaultFolderRate = 10;

enum class OutputKind {
  Frames, // a folder of frame-vodu-NNNN.png files
  Video,  // .mp4, .mkv, .mov (H.264) or .webm (VP9), chosen by the extension
  Gif,    // .gif: an animated GIF with a palette made for it
  Still,  // .png: one frame, the first
};

// Frames of the input by position: a folder's from its first frame, footage's from its first
// decoded frame. The whole input by default.
struct FrameRange {
  std::int64_t first = 0;
  std::int64_t count = -1; // -1: to the end
};

// Part index (from 0) of count equal ranges of the input's frames (--part I/N); count 0: the
// whole input.
struct PartOf {
  int index = 0;
  int count = 0;
};

inline constexpr int MaxParts = 99; // --split; --part takes any count

struct Job {
  // What is read.
  std::string input = "."; // a frame folder or a footage file; names in a folder resolve against it
  bool inputIsFolder = false;
  std::int32_t firstFrame = 0; // --start: the number of a folder's first frame
  std::int32_t frameCount = 0; // a folder's sequence length, counted before the run
  FrameRange range;
  PartOf part; // footage: the exact range by the frames' census; a folder: sets range
  // Footage's frames counted already (the parts of a split run share one census); null: the
  // source counts them itself when it needs to.
  const media::FrameCensus* census = nullptr;
  // A plain run's default parts, above 1: once the footage is open, a run whose footage says it
  // holds frames enough for 2 parts or more, whose frames and encoders fit in memory beside one
  // another, makes nothing and returns their number in longEnoughToSplit, so that short footage
  // (and footage that cannot be read) is opened once, as one stream.
  int splitFrom = 0;

  // What is made. Before ChooseDestination: OUTPUT as given (empty when not given) and --output
  // DIR; after it, the file to write or the folder of the frames, and its kind.
  std::string output;
  std::string outputFolder;
  OutputKind outputKind = OutputKind::Video;
  bool beside = false; // frames written beside their sources in the input folder

  // How.
  BrickCount bricks;                     // --bricks: 0 x 0 when not given; high 0 with W alone
  int crf = DefaultCrf;                  // 0..51
  std::string preset = DefaultPreset;    // one of x264's presets
  double gifRate = DefaultGifRate;       // GIF frames per second at most, 1..50
  double folderRate = DefaultFolderRate; // --fps: frames per second of a folder made into a movie
  bool fast = false;                     // the fast PNG encoder
  bool skipExisting = false;             // frames: keep converted files that are already complete
  int split = 0;          // --split N: a movie made here in N parts at once; 0: the run chooses
  int partFile = -1;      // a split run's part: written into this open file, not under a name
  int encoderThreads = 0; // 0: the encoder's own choice (every core)

  // Real brick colours. Without --palette the bricks take the picture's own colours.
  std::string palette;                          // --palette NAME|FILE as given; empty: none
  mosaic::MappingSettings mapping;              // --dither, --hold
  std::string partsList;                        // --parts-list FILE.csv; empty: none
  std::string plan;                             // --plan FILE.pdf; empty: none
  const LoadedPalette* loadedPalette = nullptr; // read from --palette before the run starts

  // The run.
  int jobs = 0;                   // 1..MaxJobs workers; 0 until set: one per online processor
  bool quiet = false;             // no progress bar
  std::uint64_t memoryBudget = 0; // bytes the frames in flight may take together; 0: the default
  std::uint64_t memoryLimit = 0;  // bytes one frame may take at most; 0: platform::MemoryLimit()
  const std::atomic<bool>* stop = nullptr; // once true, no further frame is started
};

// Whether each frame keeps a brick count of its own: a folder's frames made into frames, where
// every file may have its own size. Everything else has one size for the whole run.
bool BricksPerFrame(const Job& job);

// The one decision of a mosaic's brick count, for a picture of width x height pixels (as shown):
// --bricks W (the height from the aspect ratio, rounded) or WxH as asked; without --bricks a
// brick for each pixel of a folder's frame and one for each 16 x 16 pixels of footage.
BrickCount ChooseBricks(const Job& job, int width, int height);

// Whether a mosaic of that many bricks can be made (1 to MaxBrickSide each way).
bool BricksFit(BrickCount bricks);

// The name a frame's problems are told under: a folder's frame file, or the footage file.
std::string SourceNameOf(const Job& job, std::int32_t frameNumber);

// The workers to run: job.jobs, or one per usable processor when it is 0.
int Workers(const Job& job);

// The bytes the run may take: job.memoryLimit, or platform::MemoryLimit() when it is 0.
std::uint64_t MemoryLimitOf(const Job& job);

// The processors this run may use (platform::UsableProcessors), at most MaxJobs.
int OnlineProcessors();

} // namespace vodu::convert
