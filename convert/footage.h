// Converting footage: a video, an animated image or a still (anything FFmpeg's libraries read),
// or a frame folder, into a brick movie (a video, a GIF, a still PNG) or a folder of frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "convert/brick_count.h"
#include "convert/converter.h"
#include "mosaic/shade_table.h"

namespace vodu::convert {

enum class OutputKind {
  Frames, // a folder of frame-vodu-NNNN.png files
  Video,  // .mp4, .mkv, .mov (H.264) or .webm (VP9), chosen by the extension
  Gif,    // .gif: an animated GIF with a palette made for it
  Still,  // .png: one frame, the first
};

struct FootageJob {
  std::string input; // a file FFmpeg's libraries read, or a frame folder (inputIsFolder)
  bool inputIsFolder = false;
  std::int32_t firstFrame = 0; // frame folder: the first frame number
  std::int32_t frameCount = 0; // frame folder: frames firstFrame .. firstFrame + frameCount - 1
  double folderRate = 25;      // frame folder: frames per second of the movie made from it
  std::string output; // the file to write, or the folder of the frames (OutputKind::Frames)
  OutputKind outputKind = OutputKind::Video;
  BrickCount bricks; // 0 x 0: FootageBricks; wide alone (high 0): high from the aspect ratio
  int crf = 23;      // H.264 and VP9 quality, 0 (lossless) .. 51 (worst)
  std::string preset = "medium";  // H.264 speed preset, ultrafast .. veryslow
  double gifMaxRate = 15;         // GIF frames per second at most; faster footage drops frames
  bool fastPng = false;           // frames: the --fast PNG encoder
  bool skipExisting = false;      // frames: keep converted files that are already complete
  int jobs = 1;                   // workers for decoding, rendering and PNG writing
  std::uint64_t memoryBudget = 0; // bytes that the frames in flight may take together
  std::uint64_t memoryLimit = 0;  // bytes one frame may take at most; 0: MemoryLimit()
  const std::atomic<bool>* stop = nullptr; // once true, no further frame is started
};

// Told of a footage conversion's progress; calls may come from several threads at once.
class FootageObserver : public ConvertObserver {
public:
  // Once, before the first frame: the number of frames expected (from the container's duration
  // and rate, or the folder's length), 0 when it cannot be told.
  virtual void Expect(std::int32_t frames) = 0;
  // A problem that does not stop the run, such as a damaged packet: "clip.mp4: warning: ...".
  virtual void Warn(const std::string& text) = 0;
};

struct FootageSummary {
  std::int32_t converted = 0; // frames rendered and written
  std::int32_t kept = 0;      // frames (skipExisting): complete files from before, left alone
  std::int32_t failed = 0;    // frames lost (frame folders: not written)
  bool interrupted = false;   // stopped by a request before the end
  // Set when nothing could be made, with the file at fault: "clip.mp4" and "no video stream".
  // No file is left under the output name then.
  std::string fatalFile;
  std::string fatalReason;
};

FootageSummary ConvertFootage(const FootageJob& job, const mosaic::ShadeTable& shades,
                              FootageObserver& observer);

} // namespace vodu::convert
