#include "media/audio_track.h"

#include <algorithm>
#include <cstring>

#include "media/amr_frames.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace vodu::media {
namespace {

using Step = Failure::Step;

constexpr int GapToleranceMs = 30;     // a gap in the decoded sound this short is no loss
constexpr int MaxSilenceSeconds = 600; // the longest gap filled with silence

int EncoderRate(const AVCodec& codec, int inputRate) {
  if (codec.supported_samplerates == nullptr) return inputRate;
  int best = 0;
  for (const int* rate = codec.supported_samplerates; *rate != 0; ++rate) {
    if (*rate == inputRate) return inputRate;
    best = std::max(best, *rate);
  }
  return best != 0 ? best : 48000;
}

// The codecs each container carries so that common players play them; any other sound is
// re-encoded, even where the muxer would take it (Vorbis or PCM in .mp4).
bool CarriesWell(const char* formatName, AVCodecID codec) {
  struct Entry {
    const char* format;
    AVCodecID codecs[12];
  };
  static constexpr Entry Entries[] = {
      {"mp4", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3}},
      {"mov",
       {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_ALAC,
        AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE,
        AV_CODEC_ID_PCM_S24BE}},
      {"matroska",
       {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS,
        AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_FLAC, AV_CODEC_ID_ALAC,
        AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_F32LE}},
      {"webm", {AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS}},
  };
  for (const Entry& entry : Entries)
    if (std::strcmp(entry.format, formatName) == 0)
      for (const AVCodecID id : entry.codecs)
        if (id != AV_CODEC_ID_NONE && id == codec) return true;
  return false;
}

} // namespace

Failure AudioTrack::Open(Muxer& muxer, const AVStream& input, const char* encoderName,
                         TimingRepairs* repairs) {
  muxer_ = &muxer;
  inputTimeBase_ = input.time_base;
  packet_.reset(av_packet_alloc());
  decoded_.reset(av_frame_alloc());
  if (!packet_ || !decoded_) return Failure::Of(Step::OutOfMemory);
  // The sound is decoded either way: to be encoded anew, or to check each packet that is
  // copied, so that a setup header or packets that do not decode are not copied unseen.
  if (Failure failure = OpenDecoder(input); !failure.Ok()) return failure;
  const AVOutputFormat& container = *muxer.Format()->oformat;
  const AVCodecID codec = input.codecpar->codec_id;
  const bool copy = CarriesWell(container.name, codec) &&
                    avformat_query_codec(&container, codec, FF_COMPLIANCE_NORMAL) == 1;
  if (!copy)
    if (Failure failure = OpenEncoder(encoderName); !failure.Ok()) return failure;
  // The stream is added only once the sound is known to be usable: a movie without it has none.
  stream_ = avformat_new_stream(muxer.Format(), nullptr);
  if (stream_ == nullptr) return Failure::Of(Step::OutOfMemory);
  if (!copy) {
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
      return Failure::Of(Step::OutOfMemory);
    stream_->time_base = encoder_->time_base;
    return {};
  }
  if (avcodec_parameters_copy(stream_->codecpar, input.codecpar) < 0)
    return Failure::Of(Step::OutOfMemory);
  stream_->codecpar->codec_tag = 0; // the container's own tag for the codec
  stream_->time_base = input.time_base;
  const AVCodecParameters& in = *input.codecpar;
  const std::int64_t period =
      in.frame_size > 0 && in.sample_rate > 0
          ? av_rescale_q(in.frame_size, {1, in.sample_rate}, input.time_base)
          : 1;
  copiedTimes_.emplace(input.time_base, period, repairs);
  return {};
}

Failure AudioTrack::OpenDecoder(const AVStream& input) {
  const std::string audioName = avcodec_get_name(input.codecpar->codec_id);
  const AVCodec* decoder = avcodec_find_decoder(input.codecpar->codec_id);
  if (decoder == nullptr) return Failure::Of(Step::AudioNoDecoder, audioName);
  decoder_.reset(avcodec_alloc_context3(decoder));
  if (!decoder_) return Failure::Of(Step::OutOfMemory);
  if (int ret = avcodec_parameters_to_context(decoder_.get(), input.codecpar); ret < 0)
    return Failure::Library(Step::AudioDecoderCannotStart, ret, audioName);
  decoder_->pkt_timebase = input.time_base;
  if (int ret = avcodec_open2(decoder_.get(), decoder, nullptr); ret < 0)
    return Failure::Library(Step::AudioDecoderCannotStart, ret, audioName);
  return {};
}

Failure AudioTrack::OpenEncoder(const char* encoderName) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
  if (encoder == nullptr) return Failure::Of(Step::EncoderMissing, encoderName);
  encoder_.reset(avcodec_alloc_context3(encoder));
  if (!encoder_) return Failure::Of(Step::OutOfMemory);
  AVCodecContext& enc = *encoder_;
  const int channels = std::clamp(decoder_->ch_layout.nb_channels, 1, 2);
  av_channel_layout_default(&enc.ch_layout, channels);
  enc.sample_rate =
      EncoderRate(*encoder, decoder_->sample_rate > 0 ? decoder_->sample_rate : 48000);
  enc.sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  enc.bit_rate = channels == 1 ? 96000 : 160000; // transparent for AAC and Opus alike
  enc.time_base = {1, enc.sample_rate};
  if (muxer_->Format()->oformat->flags & AVFMT_GLOBALHEADER)
    enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int ret = avcodec_open2(encoder_.get(), encoder, nullptr); ret < 0) {
    encoder_.reset();
    return Failure::Library(Step::AudioEncoderCannotStart, ret, encoderName);
  }
  fifo_.reset(av_audio_fifo_alloc(enc.sample_fmt, channels, 4096));
  if (!fifo_) return Failure::Of(Step::OutOfMemory);
  // Sound that no resampler takes (more channels than it handles) cannot be used at all: a
  // resampler for what the decoder says it gives is tried now, before the movie has a stream
  // for it.
  SwrContext* trial = nullptr;
  int ret = swr_alloc_set_opts2(
      &trial, &enc.ch_layout, enc.sample_fmt, enc.sample_rate, &decoder_->ch_layout,
      decoder_->sample_fmt, decoder_->sample_rate > 0 ? decoder_->sample_rate : 48000, 0, nullptr);
  const ResamplerPtr tried(trial);
  if (ret >= 0) ret = swr_init(trial);
  if (ret < 0) return Failure::Library(Step::Resample, ret);
  return {};
}

bool AudioTrack::Decodes(const AVPacket& packet) {
  if (avcodec_send_packet(decoder_.get(), &packet) < 0) return false;
  for (;;) {
    const int ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return false;
    av_frame_unref(decoded_.get());
  }
}

void AudioTrack::Lose(Failure failure) {
  if (losses_.failures++ == 0) losses_.first = std::move(failure);
}

void AudioTrack::Take(const AVPacket& packet) {
  if (Copies()) {
    if (!Decodes(packet)) {
      ++losses_.damaged;
      return;
    }
    if (av_packet_ref(packet_.get(), &packet) < 0) return Lose(Failure::Of(Step::OutOfMemory));
    if (packet_->dts != AV_NOPTS_VALUE) {
      const std::int64_t shift = copiedTimes_->Repair(packet_->dts, packet_->duration);
      if (packet_->pts != AV_NOPTS_VALUE)
        packet_->pts = std::max(packet_->pts + shift, packet_->dts);
    }
    av_packet_rescale_ts(packet_.get(), inputTimeBase_, stream_->time_base);
    packet_->stream_index = stream_->index;
    packet_->pos = -1;
    muxer_->Write(*packet_); // a failure of the muxer stops the movie: its video tells it
    return;
  }
  if (packet.pts != AV_NOPTS_VALUE && packet.duration > 0)
    promisedEnd_ = std::max(promisedEnd_.value_or(INT64_MIN), packet.pts + packet.duration);
  if (!SplitAmrPacket(decoder_->codec_id, packet, inputTimeBase_,
                      [this](const AVPacket& one) { Decode(one); }))
    Lose(Failure::Of(Step::OutOfMemory));
  Encode(false);
}

void AudioTrack::Decode(const AVPacket& packet) {
  if (avcodec_send_packet(decoder_.get(), &packet) < 0) {
    ++losses_.damaged;
    return;
  }
  ResampleDecoded();
}

void AudioTrack::ResampleDecoded() {
  for (;;) {
    const int ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      ++losses_.damaged;
      break;
    }
    Resample(decoded_.get());
    av_frame_unref(decoded_.get());
  }
}

void AudioTrack::KeepInTime(const AVFrame& decoded) {
  if (decoded.pts == AV_NOPTS_VALUE) return;
  const int rate = encoder_->sample_rate;
  const std::int64_t due = av_rescale_q(decoded.pts, inputTimeBase_, {1, rate});
  const std::int64_t reached =
      nextPts_ + av_audio_fifo_size(fifo_.get()) + swr_get_delay(resampler_.get(), rate);
  std::int64_t gap = due - reached;
  // Packet times are rounded, and encoders pad: a gap within that is no loss. A longer one than
  // MaxSilenceSeconds is damaged timing, not lost sound: the sound goes on from where it is.
  if (gap <= rate * GapToleranceMs / 1000 || gap > std::int64_t(rate) * MaxSilenceSeconds) return;
  losses_.silentSamples += gap;
  losses_.sampleRate = rate;
  // In pieces, each encoded before the next, so that a long gap holds no more than a piece.
  const int channels = encoder_->ch_layout.nb_channels;
  std::uint8_t** planes = nullptr;
  const int piece = int(std::min<std::int64_t>(gap, rate));
  if (av_samples_alloc_array_and_samples(&planes, nullptr, channels, piece, encoder_->sample_fmt,
                                         0) < 0)
    return Lose(Failure::Of(Step::OutOfMemory));
  av_samples_set_silence(planes, 0, piece, channels, encoder_->sample_fmt);
  for (; gap > 0; gap -= piece) {
    const int n = int(std::min<std::int64_t>(gap, piece));
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), n) < n) {
      Lose(Failure::Of(Step::OutOfMemory));
      break;
    }
    Encode(false);
  }
  av_freep(&planes[0]);
  av_freep(&planes);
}

void AudioTrack::Resample(const AVFrame* decoded) {
  AVCodecContext& enc = *encoder_;
  // A stream may change its channels, rate or sample format midway (joined recordings): the
  // resampler made for the old ones gives what it holds and is made anew, as it would read
  // planes the new frames do not have.
  if (decoded != nullptr && resampler_ &&
      (decoded->format != inputFormat_ || decoded->sample_rate != inputRate_ ||
       av_channel_layout_compare(&decoded->ch_layout, &inputLayout_) != 0)) {
    Convert(nullptr);
    resampler_.reset();
  }
  if (!resampler_) {
    if (decoded == nullptr) return;
    SwrContext* made = nullptr;
    int ret =
        swr_alloc_set_opts2(&made, &enc.ch_layout, enc.sample_fmt, enc.sample_rate,
                            const_cast<AVChannelLayout*>(&decoded->ch_layout),
                            AVSampleFormat(decoded->format), decoded->sample_rate, 0, nullptr);
    resampler_.reset(made);
    if (ret >= 0) ret = swr_init(resampler_.get());
    if (ret >= 0) ret = av_channel_layout_copy(&inputLayout_, &decoded->ch_layout);
    if (ret < 0) {
      resampler_.reset();
      return Lose(Failure::Library(Step::Resample, ret));
    }
    inputFormat_ = decoded->format;
    inputRate_ = decoded->sample_rate;
    if (nextPts_ == AV_NOPTS_VALUE) {
      nextPts_ = decoded->pts != AV_NOPTS_VALUE
                     ? av_rescale_q(decoded->pts, inputTimeBase_, enc.time_base)
                     : 0;
      return Convert(decoded);
    }
  }
  if (decoded != nullptr) KeepInTime(*decoded);
  Convert(decoded);
}

void AudioTrack::Convert(const AVFrame* decoded) {
  AVCodecContext& enc = *encoder_;
  const int inSamples = decoded != nullptr ? decoded->nb_samples : 0;
  const int room = swr_get_out_samples(resampler_.get(), inSamples);
  if (room <= 0) return;
  std::uint8_t** planes = nullptr;
  if (av_samples_alloc_array_and_samples(&planes, nullptr, enc.ch_layout.nb_channels, room,
                                         enc.sample_fmt, 0) < 0)
    return Lose(Failure::Of(Step::OutOfMemory));
  const int made = swr_convert(
      resampler_.get(), planes, room,
      decoded != nullptr ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr,
      inSamples);
  if (made < 0)
    Lose(Failure::Library(Step::Resample, made));
  else if (made > 0 &&
           av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made) < made)
    Lose(Failure::Of(Step::OutOfMemory));
  av_freep(&planes[0]);
  av_freep(&planes);
}

void AudioTrack::Encode(bool last) {
  AVCodecContext& enc = *encoder_;
  const int frameSize = enc.frame_size > 0 ? enc.frame_size : 1024;
  while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
         (last && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
    FramePtr frame(av_frame_alloc());
    if (frame) {
      frame->nb_samples = n;
      frame->format = enc.sample_fmt;
      frame->sample_rate = enc.sample_rate;
    }
    if (!frame || av_channel_layout_copy(&frame->ch_layout, &enc.ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0) {
      // The samples go, so that the ones after them keep their times.
      av_audio_fifo_drain(fifo_.get(), n);
      nextPts_ += n;
      Lose(Failure::Of(Step::OutOfMemory));
      continue;
    }
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), n);
    frame->pts = nextPts_;
    nextPts_ += n;
    Drain(frame.get());
  }
}

void AudioTrack::Drain(const AVFrame* frame) {
  if (const int ret = avcodec_send_frame(encoder_.get(), frame); ret < 0) {
    if (ret != AVERROR_EOF) Lose(Failure::Library(Step::Encode, ret, encoder_->codec->name));
    return;
  }
  for (;;) {
    const int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) return Lose(Failure::Library(Step::Encode, ret, encoder_->codec->name));
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    muxer_->Write(*packet_);
  }
}

void AudioTrack::Finish() {
  if (Copies()) return;
  avcodec_send_packet(decoder_.get(), nullptr);
  ResampleDecoded();
  Resample(nullptr);
  Encode(true);
  Drain(nullptr);
  // Sound missing at the end is lost too, though nothing comes after it to keep in time (and
  // an end far beyond the sound is damaged timing, as above).
  if (promisedEnd_ && nextPts_ != AV_NOPTS_VALUE) {
    const int rate = encoder_->sample_rate;
    const std::int64_t shortfall =
        av_rescale_q(*promisedEnd_, inputTimeBase_, {1, rate}) - nextPts_;
    if (shortfall > rate * GapToleranceMs / 1000 &&
        shortfall <= std::int64_t(rate) * MaxSilenceSeconds) {
      losses_.silentSamples += shortfall;
      losses_.sampleRate = rate;
    }
  }
}

} // namespace vodu::media
