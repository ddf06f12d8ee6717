// Writing a brick movie as video: H.264 (libx264) in .mp4, .mkv or .mov, VP9 (libvpx-vp9) in
// .webm, with the input's audio carried over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/footage_reader.h"
#include "platform/image.h"

struct AVFrame;

namespace vodu::media {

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
};

// A frame in the encoder's pixel format, ready for FootageWriter::Write.
class EncoderFrame {
public:
  EncoderFrame();
  ~EncoderFrame();
  EncoderFrame(EncoderFrame&&) noexcept;
  EncoderFrame& operator=(EncoderFrame&&) noexcept;

  bool Empty() const { return frame_ == nullptr; }

private:
  friend class FramePacker;
  friend class FootageWriter;
  AVFrame* frame_ = nullptr;
};

// Converts 32-bit mosaics to the encoder's pixel format (4:2:0 YUV, BT.709, limited range);
// one for each thread that converts.
class FramePacker {
public:
  FramePacker(int width, int height);
  ~FramePacker();
  FramePacker(const FramePacker&) = delete;
  FramePacker& operator=(const FramePacker&) = delete;

  // mosaic: Bgra32 of exactly the packer's size. time and duration (0: one nominal frame
  // period): in the writer's time base. False when memory runs out or the size is wrong.
  bool Pack(const platform::Image& mosaic, std::int64_t time, std::int64_t duration,
            EncoderFrame& out);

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
  // the container does not take its codec). Null with reason: "encoder libx264 is not
  // available", "libx264 cannot start: ...".
  static std::unique_ptr<FootageWriter> Open(int fd, const VideoSettings& settings,
                                             const FootageReader* audioFrom, std::string& reason);

  // Where the reader sends audio packets; null when the movie has no audio.
  AudioTrack* Audio();

  // Encodes one frame; frames come in increasing time. A time not after the last one is moved
  // one tick after it. False once writing failed; Problem says why.
  bool Write(EncoderFrame& frame);

  // Drains the encoders, writes the trailer. False with reason.
  bool Finish(std::string& reason);

  std::string Problem();
  // Audio packets that did not decode and were left out (0 when the audio is copied).
  std::int64_t AudioDamaged() const;

private:
  struct State;
  explicit FootageWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace vodu::media
