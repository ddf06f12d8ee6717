// Writing a brick movie as video: H.264 (libx264) in .mp4, .mkv or .mov, VP9 (libvpx-vp9) in
// .webm, with the input's audio carried over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/audio_losses.h"
#include "media/failure.h"
#include "media/footage_reader.h"
#include "media/frame_ptr.h"
#include "platform/image.h"

namespace vodu::media {

// The largest frame side, in pixels, that libx264 and libvpx-vp9 take (one pixel more and
// either refuses the frame).
inline constexpr int LargestVideoSide = 16384;

struct VideoSettings {
  const char* formatName = "mp4";     // the container: "mp4", "matroska", "mov" or "webm"
  const char* videoCodec = "libx264"; // or "libvpx-vp9"
  const char* audioCodec = "aac";     // the sound's encoder when it cannot be copied: or "libopus"
  int width = 0;                      // even, in pixels
  int height = 0;
  Rational timeBase{1, 25};      // seconds per tick of the frames' times
  Rational frameRate{25, 1};     // nominal frames per second, for the rate control
  int crf = 23;                  // 0 (lossless) .. 51; VP9's 0..63 scale is reached by 63 / 51
  std::string preset = "medium"; // H.264's speed preset
  int threads = 0;               // the encoder's threads; 0: its own choice (encoder_memory.h)
  bool closedGops = false;       // no frame refers across a keyframe, as a part of a movie needs
  // Container tags written with the header; reorderDelayTag, when set, names one more that
  // receives the encoder's reorder delay (the frames its decode order runs ahead).
  std::vector<std::pair<std::string, std::string>> tags;
  const char* reorderDelayTag = nullptr;
};

// A frame in the encoder's pixel format, ready for FootageWriter::Write.
using EncoderFrame = FramePtr;

// Makes frames in the encoder's pixel format (4:2:0 YUV, BT.709, limited range) of one size from
// pictures painted straight into their planes; one for each thread that packs.
class FramePacker {
public:
  // Writes a picture of the packer's size into planes Y, Cb, Cr, whose rows are pitches bytes
  // apart; false when it cannot.
  using Painter =
      std::function<bool(std::uint8_t* const planes[3], const std::ptrdiff_t pitches[3])>;

  FramePacker(int width, int height); // even sides
  ~FramePacker();
  FramePacker(const FramePacker&) = delete;
  FramePacker& operator=(const FramePacker&) = delete;

  // A frame painted by paint, at time for duration (0: one nominal frame period), in the
  // writer's time base. False when memory runs out or paint fails.
  bool Pack(const Painter& paint, std::int64_t time, std::int64_t duration, EncoderFrame& out);

private:
  struct State;
  std::unique_ptr<State> state_;
};

class FootageWriter {
public:
  ~FootageWriter();
  FootageWriter(const FootageWriter&) = delete;
  FootageWriter& operator=(const FootageWriter&) = delete;

  // Starts the container on fd (open read/write at its start; it stays the caller's) with the
  // video stream and, when audioFrom has audio, an audio stream (copied, or AAC or Opus when
  // the container does not carry its codec well). Sound that cannot be used at all leaves the
  // movie without it (AudioUnused says why). Null with failure: EncoderMissing ("encoder
  // libx264 is not available"), EncoderCannotStart ("libx264 cannot start: ..."), NoPreset,
  // ContainerMissing, Mux, Write, OutOfMemory, or TooLarge for a frame beyond the encoder's
  // limit (see LargestVideoSide), refused before the encoder is started.
  static std::unique_ptr<FootageWriter> Open(int fd, const VideoSettings& settings,
                                             const FootageReader* audioFrom, Failure& failure);

  // Where the reader sends audio packets; null when the movie has no audio.
  AudioTrack* Audio();

  // Encodes one frame (and frees it); frames come in increasing time. Damaged times (see
  // media/time_repair.h) are repaired. False once writing failed; Problem says why.
  bool Write(EncoderFrame& frame);

  // Drains the encoders, writes the trailer.
  Failure Finish();

  // What stopped the writing, Ok while nothing did.
  Failure Problem();
  // Why the input's sound is not in the movie (Ok when it is, or when there is none).
  Failure AudioUnused() const;
  // What the sound lost on its way.
  AudioLosses AudioLost() const;

  // Where damaged timing was repaired, in seconds from the start of the stream it was met in
  // (the first TimingRepairPlaces), and how many places in all.
  std::vector<double> TimingRepairPlaces() const;
  std::int64_t TimingRepairCount() const;

private:
  struct State;
  explicit FootageWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace vodu::media
