// The audio of a converted video: the input's audio stream copied packet for packet when the
// container carries its codec well (AAC into .mp4, Vorbis into .mkv, not Vorbis into .mp4) and
// each packet decodes, otherwise decoded, resampled and encoded anew (AAC or Opus).
#pragma once

#include <cstdint>

#include "media/audio_losses.h"
#include "media/av_support.h"
#include "media/muxer.h"
#include "media/time_repair.h"

#include <optional>

namespace vodu::media {

class AudioTrack {
public:
  AudioTrack() = default;
  ~AudioTrack() { av_channel_layout_uninit(&inputLayout_); }
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  // Adds the output stream for input to muxer (before its header is written). encoderName is
  // the encoder for a codec that the container does not carry well ("aac", "libopus"). Fails
  // with EncoderMissing, AudioNoDecoder, AudioDecoderCannotStart (a damaged setup header),
  // AudioEncoderCannotStart or Resample (more channels than the resampler takes) before any
  // stream is added, so that the movie can be made without the sound; OutOfMemory otherwise.
  // Copied packets' times are repaired where damaged, and the places added to repairs.
  Failure Open(Muxer& muxer, const AVStream& input, const char* encoderName,
               TimingRepairs* repairs);

  // One packet of the input stream, times in its time base; one that does not decode is left
  // out and counted as damaged. Re-encoded sound stays at the times its packets give: where the
  // decoded sound falls short (a packet left out, frames a decoder skips), silence takes the
  // missing part's place, counted in Losses().silentSamples, and nothing is moved earlier.
  // Called by the reading thread only.
  void Take(const AVPacket& packet);

  // Encodes what the encoder still holds, once the last packet is taken.
  void Finish();

  bool Copies() const { return encoder_ == nullptr; }
  const AudioLosses& Losses() const { return losses_; }

private:
  Failure OpenDecoder(const AVStream& input);
  Failure OpenEncoder(const char* encoderName);
  bool Decodes(const AVPacket& packet); // a copied packet, checked
  void Decode(const AVPacket& packet);  // one frame's packet, to be encoded anew
  void ResampleDecoded();               // every frame the decoder has ready
  void KeepInTime(const AVFrame& decoded);
  void Lose(Failure failure);
  void Resample(const AVFrame* decoded); // null: flush the resampler
  void Convert(const AVFrame* decoded);  // through the resampler into the FIFO; null: flush
  void Encode(bool last);
  void Drain(const AVFrame* frame);

  Muxer* muxer_ = nullptr;
  AVStream* stream_ = nullptr;
  AVRational inputTimeBase_{1, 1};
  std::optional<TimeRepair> copiedTimes_; // in the input's time base
  CodecPtr decoder_;
  CodecPtr encoder_;
  ResamplerPtr resampler_;
  // What the resampler was made for: the decoded frames' layout, sample format and rate.
  AVChannelLayout inputLayout_{};
  int inputFormat_ = -1;
  int inputRate_ = 0;
  FifoPtr fifo_;
  FramePtr decoded_;
  PacketPtr packet_;
  std::int64_t nextPts_ = AV_NOPTS_VALUE;   // in samples of the encoder's rate
  std::optional<std::int64_t> promisedEnd_; // the end of the last packet, in the input's ticks
  AudioLosses losses_;
};

} // namespace vodu::media
