// Converting a frame sequence with several workers at once.
//
// Each worker owns a renderer (with its capture grid) and a pair of image slots, and goes through
// the same steps as the player does with "Save" ticked: the engine's read-and-render step, then
// the write of the mosaic. Workers share only the read-only shade table, the next frame
// number and the memory budget, so their output is the same whatever their number.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "convert/brick_count.h"
#include "frames/png_reader.h"
#include "mosaic/shade_table.h"

namespace vodu::convert {

enum class FrameStatus {
  Converted,
  ConvertedDamaged, // the image data was damaged or cut off; converted from the rows before it
  Failed,           // no file written; an existing converted file of that name is kept
  Kept,             // skipExisting: the converted file was already complete and is not redone
};

struct FrameOutcome {
  std::int32_t frameNumber = 0;
  FrameStatus status = FrameStatus::Converted;
  std::string fileName; // bare name of the file at fault (source or converted); empty when none
  std::string reason;   // what went wrong, empty for a clean conversion
};

// Told of each frame as its worker finishes it, from that worker's thread: several calls can
// come at once.
class ConvertObserver {
public:
  virtual ~ConvertObserver() = default;
  virtual void FrameDone(const FrameOutcome& outcome) = 0;
};

struct ConvertSettings {
  int jobs = 1;                            // workers, at least 1; no more than frames are used
  std::uint64_t memoryBudget = 0;          // bytes that the frames in flight may take together
  std::uint64_t memoryLimit = 0;           // bytes; a frame that needs more is refused; 0: none
  const std::atomic<bool>* stop = nullptr; // once true, no further frame is started
  std::int32_t firstFrame = 0;             // the number of the sequence's first frame
  std::string outputFolder = {};           // where converted frames go; empty: beside sources
  BrickCount bricks = {};    // 0 x 0: no resample; otherwise as RequestedBricks takes it
  bool skipExisting = false; // a converted file that is already complete is kept, not redone
  bool fastPng = false;      // the fast PNG encoder
};

struct ConvertSummary {
  std::int32_t converted = 0; // files written, damaged frames included
  std::int32_t damaged = 0;
  std::int32_t failed = 0;
  std::int32_t kept = 0;       // complete converted files left as they were (skipExisting)
  std::int32_t notStarted = 0; // left over after a stop
  int workers = 0;
  int peakInFlight = 0; // the most frames that held mosaic memory at once
};

// folder + "/" + name, or name alone for the folder ".".
// Why a source frame was not read, for messages: the system's reason when there is one ("No such
// file or directory" for a frame deleted since it was counted), the frame's size for one too
// large for a mosaic, otherwise the reader's own words.
std::string ReadProblem(const frames::FrameRead& read);

std::string PathInFolder(const std::string& folder, const std::string& name);

// Empty when folder is a directory whose entries can be listed and reached; otherwise the
// reason, such as "No such file or directory".
std::string FolderProblem(const std::string& folder);

// The length of the sequence in folder that starts at frame first: the first number from first
// on whose probe finds no frame, less first.
std::int32_t CountFrames(const std::string& folder, std::int32_t first = 0);

// Converts frames firstFrame to firstFrame + frameCount - 1 of folder, writing each mosaic into
// the output folder (beside its source when none is set), resampled to the brick count when one
// is set. Frames are taken in increasing order; each is finished (converted, kept or failed)
// before its worker takes the next.
ConvertSummary ConvertFrames(const std::string& folder, std::int32_t frameCount,
                             const mosaic::ShadeTable& shades, const ConvertSettings& settings,
                             ConvertObserver& observer);

} // namespace vodu::convert
