// Reading footage: any video, animated image or still that FFmpeg's libraries demux and decode,
// as a run of 32-bit images with their times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/failure.h"
#include "platform/image.h"

struct AVPacket;
struct AVStream;

namespace vodu::media {

struct Rational {
  int num = 0;
  int den = 1;
  double Value() const { return den != 0 ? double(num) / den : 0.0; }
};

struct FootageInfo {
  int width = 0; // of the first frame, in pixels, turned upright (see turn)
  int height = 0;
  // The first frame as it is shown: its pixels widened or narrowed by their aspect ratio (a
  // 720 x 576 frame of 64:45 pixels shows 1024 x 576), rounded, at least 1, then turned upright;
  // width and height when the pixels are square or their ratio is untold.
  int shownWidth = 0;
  int shownHeight = 0;
  int turn = 0;        // degrees clockwise (0, 90, 180, 270) each frame is turned to stand upright
  bool mirror = false; // after the turn, each frame is mirrored left to right
  Rational frameRate;  // frames per second; 0/1 when the container does not tell
  Rational timeBase;   // seconds per tick of FootageFrame::time
  std::int64_t expectedFrames = 0; // from the frame count or duration x rate; 0 when unknown
  bool hasAudio = false;
};

struct FootageFrame {
  platform::Image image;     // Bgra32, the frame's own size (which may change mid-stream),
                             // turned and mirrored as the stream's display matrix says
  std::int64_t time = 0;     // presentation time in FootageInfo::timeBase ticks (see Open)
  std::int64_t duration = 0; // how long it shows, in the same ticks; 0 when not told
  std::int64_t index = 0;    // 0 for the first frame decoded, counting up
};

class ByteSource;

// Takes the audio packets met while the video is read; see FootageWriter::Audio.
class AudioTrack;

enum class ReadStep {
  Frame,  // frame holds the next frame
  End,    // no frame is left
  Failed, // a frame could not be converted (memory, its pixel format); Problem() says why
};

// Told of damage that does not end the reading: "damaged packet at 0:01.240 skipped (...)".
using WarningFn = std::function<void(const std::string& text)>;

// One open input. Not copyable; one thread at a time.
class FootageReader {
public:
  ~FootageReader();
  FootageReader(const FootageReader&) = delete;
  FootageReader& operator=(const FootageReader&) = delete;

  // Opens path and readies the decoder of its best video stream. Null when that fails, with
  // failure set: Open with the system's errno (ENOENT), Folder or NotRegular (a FIFO or a
  // device: only a regular file is opened), RefersElsewhere or FormatNotRead (see
  // input_format.h), Demux with the libraries' error and message ("Invalid data found when
  // processing input (moov atom not found)"), NoVideoStream, NoDecoder, DecoderCannotStart,
  // AnimatedWebP, NoFrameSize, FramesTooLarge or OutOfMemory.
  // maxPixels, when not 0, is the most pixels a frame may have, so that a small file declaring
  // a huge picture cannot take more memory than the machine allows: larger footage is refused
  // (FramesTooLarge, "not enough memory for its frames of W x H pixels"), and a larger frame met
  // later is refused by the decoder before it allocates, and told as damage.
  // Every time the reader gives (frames, packets, Seek's) is the container's own, except in
  // footage whose first frame is shown before 0: there all of them, the sound's too, are moved on
  // by as much as puts that frame at 0.
  static std::unique_ptr<FootageReader> Open(const std::string& path, Failure& failure,
                                             std::int64_t maxPixels = 0);

  // The same over size bytes at data, which must outlive the reader.
  static std::unique_ptr<FootageReader> OpenBytes(const std::uint8_t* data, std::size_t size,
                                                  Failure& failure, std::int64_t maxPixels = 0);

  const FootageInfo& Info() const;

  // From now on the audio stream's packets go to track as they are demuxed (null: dropped).
  void SendAudioTo(AudioTrack* track);

  // Decodes the next video frame into frame (its image is reused when the size stays). A packet
  // that does not decode, a frame marked damaged, or data that cannot be read on are reported
  // through warn, and reading goes on with what follows (or ends).
  ReadStep Next(FootageFrame& frame, const WarningFn& warn);

  // Why the last Next failed (FrameMemory, PixelFormat); Ok before any failure.
  const Failure& Problem() const;

  // Moves the reading back or on to the video keyframe at or before time (in Info().timeBase
  // ticks), dropping what the decoder holds; the demuxer may land on an earlier keyframe, never
  // a later one where it can seek at all. Frames read after it keep counting their index on.
  // Demux with the libraries' reason when the container cannot seek.
  Failure Seek(std::int64_t time);

  // Frames shown before time (in Info().timeBase ticks) are not wanted from now on: Next skips
  // them, without converting them or telling their damage, and the decoder does not decode
  // those of them that no other frame refers to.
  void SkipBefore(std::int64_t time);

  // Demuxes the rest of the input without decoding, telling fn of every video packet (its
  // times in Info().timeBase ticks). The reader reads no frame afterwards. Reading stopped by
  // bad data ends it with Demux.
  Failure ScanVideoPackets(const std::function<void(const AVPacket& packet)>& fn);

  // Demuxes on to the next packet of the audio stream into packet (times in that stream's time
  // base), skipping the video, which the reader no longer decodes. False at the end, failure
  // Ok, or when reading stopped on bad data, failure Demux.
  bool NextAudioPacket(AVPacket& packet, Failure& failure);

  // The audio stream that SendAudioTo's packets come from, null when there is none.
  const AVStream* AudioStream() const;

private:
  struct State;
  static std::unique_ptr<FootageReader> Open(std::unique_ptr<ByteSource> source,
                                             const std::string& name, Failure& failure,
                                             std::int64_t maxPixels);
  explicit FootageReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The nearest fraction to a rate in frames per second (25 gives 25/1, 29.97 gives 2997/100).
Rational ApproximateRate(double framesPerSecond);

// "0:01.240": a time in seconds for messages.
std::string TimeText(double seconds);

} // namespace vodu::media
