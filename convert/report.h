// What a conversion tells about its frames while it runs, and what it sums up at the end.
#pragma once

#include <cstdint>
#include <string>

namespace vodu::convert {

enum class FrameStatus {
  Converted,
  ConvertedDamaged, // the image data was damaged or cut off; converted from the rows before it
  Failed,           // no file written; an existing converted file of that name is kept
  Kept,             // skipExisting: the converted file was already complete and is not redone
};

struct FrameOutcome {
  std::int32_t frameNumber = 0; // a folder's frame number, or footage's frame index from 0
  FrameStatus status = FrameStatus::Converted;
  std::string fileName; // bare name of the file at fault (source or converted); empty when none
  std::string reason;   // what went wrong, empty for a clean conversion
};

// Told of a conversion's progress. Calls may come from several threads at once.
class ConvertObserver {
public:
  virtual ~ConvertObserver() = default;
  // Each frame once it is final: written, taken by the output, kept or failed.
  virtual void FrameDone(const FrameOutcome& outcome) = 0;
  // Once, before the first frame: the number of frames expected (from the container's duration
  // and rate, or the folder's length; a GIF's frames twice), 0 when it cannot be told.
  virtual void Expect(std::int32_t /*frames*/) {}
  // A problem that does not stop the run, such as a damaged packet: "clip.mp4: warning: ...".
  virtual void Warn(const std::string& /*text*/) {}
};

struct ConvertSummary {
  std::int32_t converted = 0; // frames written or taken by the output, damaged ones included
  std::int32_t damaged = 0;
  std::int32_t failed = 0;
  std::int32_t kept = 0;       // complete converted files left as they were (skipExisting)
  std::int32_t notStarted = 0; // frames of a counted sequence left over after a stop
  bool interrupted = false;    // stopped by a request before the end
  // The parts list or plan that a stop (Ctrl+C) after the frames left unwritten, or empty.
  std::string unwritten;
  int workers = 0;
  int peakInFlight = 0; // the most workers that held a frame's memory at once
  // Set when nothing could be made, with the file at fault: "clip.mp4" and "no video stream".
  // No file is left under the output name then, except when the output was made and its parts
  // list or plan then could not be.
  std::string fatalFile;
  std::string fatalReason;
  // With fatalReason, for a part of footage (job.part): its footage could not be read as
  // exactly its range of frames (one of them does not decode, reading stops within the range),
  // though a run in one stream converts it, without the frames that do not decode.
  bool partNotExact = false;
  // Set, with nothing made, when job.splitFrom found the footage long enough for parts: how many
  // (2 to job.splitFrom) its length and the memory allow.
  int longEnoughToSplit = 0;
};

} // namespace vodu::convert
