#include "media/footage_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "media/audio_track.h"
#include "media/av_support.h"
#include "media/byte_source.h"
#include "media/input_format.h"
#include "media/orientation.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vodu::media {
namespace {

// Footage is read from its own bytes alone, by a demuxer that reads nothing else (see
// input_format.h). An open that one still asks for through the format context's hook (mov's
// external data references, were they turned on) is refused as well, and the name kept for
// the message.
struct NestedOpens {
  std::string refusedUrl; // the first other file or address the input asked to be opened

  static int Refuse(AVFormatContext* format, AVIOContext**, const char* url, int, AVDictionary**) {
    auto* opens = static_cast<NestedOpens*>(format->opaque);
    if (opens != nullptr && opens->refusedUrl.empty()) opens->refusedUrl = url ? url : "";
    return AVERROR(EPERM);
  }

  // Why an open failed: the input's reference to another file when one was refused.
  Failure Why(int error) const {
    if (!refusedUrl.empty()) return Failure::Of(Failure::Step::RefersElsewhere, refusedUrl);
    return Failure::Library(Failure::Step::Demux, error);
  }
};

// time moved by ticks; a missing time stays missing, and a damaged one near either end of the
// range stays at that end instead of wrapping round.
std::int64_t Shifted(std::int64_t time, std::int64_t ticks) {
  if (time == AV_NOPTS_VALUE || ticks == 0) return time;
  std::int64_t moved = 0;
  if (!__builtin_add_overflow(time, ticks, &moved) && moved != AV_NOPTS_VALUE) return moved;
  return ticks > 0 ? INT64_MAX : AV_NOPTS_VALUE + 1;
}

// How far the footage's times are moved on: a clip whose first frame is shown before 0 (an
// MPEG-TS clock that wraps soon after the recording began gives the frames before the wrap
// negative times) would lose those frames to the edit list with which mp4 and mov cut off
// whatever comes before 0, so all its times move on until the first frame is at 0, the sound by
// as much; any other clip keeps its own times.
std::int64_t StartShift(const AVStream& video) {
  return video.start_time != AV_NOPTS_VALUE && video.start_time < 0 ? -video.start_time : 0;
}

} // namespace

struct FootageReader::State {
  ~State() { avformat_close_input(&format); }

  std::unique_ptr<ByteSource> source; // outlives format, which reads through it
  AVFormatContext* format = nullptr;
  LogTap decoderLog; // before the decoder: its threads log here until it is freed
  CodecPtr decoder;
  int videoIndex = -1;
  int audioIndex = -1;
  AudioTrack* audio = nullptr;
  FootageInfo info;
  PacketPtr packet{av_packet_alloc()};
  FramePtr decoded{av_frame_alloc()};
  FramePtr converted{av_frame_alloc()}; // BGRA, as the converter writes it
  struct ScalerKey {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorSpace space{};
    AVColorRange range{};
    bool operator==(const ScalerKey&) const = default;
  };
  ScalerPtr scaler;
  ScalerKey scalerKey;
  bool inputEnded = false; // no more packets: the decoder is being drained
  bool decoderEnded = false;
  int drainFailures = 0;
  std::int64_t nextIndex = 0;
  std::int64_t lastTime = AV_NOPTS_VALUE;
  std::int64_t skipBefore = INT64_MIN; // frames shown earlier are not wanted (SkipBefore)
  // Added to every packet's times as it is demuxed (the video's ticks, the sound's), so that the
  // decoder, the census and the sound all see the first frame at 0 or later; see StartShift.
  std::int64_t shift = 0;
  std::int64_t audioShift = 0;
  Failure problem;
  NestedOpens nested;
  Orientation orientation; // how each frame is turned and mirrored to show

  double Seconds(std::int64_t ticks) const { return double(ticks) * av_q2d(TimeBase()); }
  AVRational TimeBase() const { return format->streams[videoIndex]->time_base; }
  void ShiftPacket(AVPacket& packet) const {
    const std::int64_t by = packet.stream_index == videoIndex ? shift : audioShift;
    packet.pts = Shifted(packet.pts, by);
    packet.dts = Shifted(packet.dts, by);
  }
  bool ConvertFrame(FootageFrame& frame);
  std::int64_t FrameTime(const AVFrame& f);
};

namespace {

constexpr int MaxDrainFailures = 64; // frames a decoder may hold back while it is drained

Failure FrameMemory(const AVFrame& f) {
  Failure failure = Failure::Of(Failure::Step::FrameMemory);
  failure.width = f.width;
  failure.height = f.height;
  return failure;
}
// The libraries' automatic count: one frame thread per core and one more (16 at most). The
// threads that find no work sleep, so the decoder takes the cores the encoder leaves: a
// 112 Mb/s 720p clip decodes in 1.4 s instead of 3.1 s with 4 threads for the same processor
// time (bench/footage_bench).
constexpr int DecoderThreads = 0;
constexpr int MostDecoderThreads = 16; // what the automatic count comes to at most

// Frame threads each hold a picture of their own. maxPixels says how many pixels a frame may have
// in the memory the run may take (FootageBytesPerPixel of them fit); a quarter of that memory
// holds at most maxPixels / pixels threads' pictures of up to 3 bytes a pixel, so the decoder
// stays within the run's memory however small its control group. 0: the automatic count.
int DecoderThreadsFor(std::int64_t maxPixels, std::int64_t pixels) {
  if (maxPixels <= 0 || pixels <= 0 || maxPixels / pixels >= MostDecoderThreads)
    return DecoderThreads;
  return int(std::max<std::int64_t>(1, maxPixels / pixels));
}

int Colourspace(AVColorSpace space) {
  switch (space) {
  case AVCOL_SPC_BT709: return SWS_CS_ITU709;
  case AVCOL_SPC_FCC: return SWS_CS_FCC;
  case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
  default: return SWS_CS_DEFAULT; // BT.601, as the libraries assume for untagged footage
  }
}

std::int64_t ExpectedFrames(const AVFormatContext& format, const AVStream& stream,
                            AVRational rate) {
  if (stream.nb_frames > 0) return stream.nb_frames;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  double seconds = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    seconds = double(stream.duration) * av_q2d(stream.time_base);
  else if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
    seconds = double(format.duration) / AV_TIME_BASE;
  return std::int64_t(std::llround(seconds * av_q2d(rate)));
}

} // namespace

std::int64_t FootageReader::State::FrameTime(const AVFrame& f) {
  std::int64_t time = f.best_effort_timestamp;
  if (time == AV_NOPTS_VALUE) time = f.pts;
  if (time == AV_NOPTS_VALUE) {
    // No time at all: one frame period after the last frame (at 25 frames a second when the
    // rate is unknown too).
    const AVRational rate = info.frameRate.num > 0
                                ? AVRational{info.frameRate.num, info.frameRate.den}
                                : AVRational{25, 1};
    const std::int64_t step =
        std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), TimeBase()));
    time = lastTime == AV_NOPTS_VALUE ? 0 : lastTime + step;
  }
  lastTime = time;
  return time;
}

bool FootageReader::State::ConvertFrame(FootageFrame& frame) {
  const AVFrame& f = *decoded;
  const auto format = AVPixelFormat(f.format);
  platform::Image& image = frame.image;
  const bool sideways = orientation.Sideways();
  const int width = sideways ? f.height : f.width;
  const int height = sideways ? f.width : f.height;
  if (image.Width() != width || image.Height() != height ||
      image.Layout() != platform::PixelLayout::Bgra32) {
    if (!image.Create(width, height, 32, platform::InitialPixels::Zero)) {
      problem = FrameMemory(f);
      return false;
    }
  }
  // The converter is made (and its colour tables set up) only when the frames' size, format or
  // colour tags change, not for every frame.
  const ScalerKey key{f.width, f.height, format, f.colorspace, f.color_range};
  if (!scaler || !(key == scalerKey)) {
    scaler.reset(sws_getContext(f.width, f.height, format, f.width, f.height, AV_PIX_FMT_BGRA,
                                SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) {
      problem = Failure::Of(Failure::Step::PixelFormat,
                            av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?");
      return false;
    }
    scalerKey = key;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // The deprecated yuvj formats are full range whatever the tag says; leave them as made.
    if (descriptor != nullptr && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
        format != AV_PIX_FMT_YUVJ420P && format != AV_PIX_FMT_YUVJ422P &&
        format != AV_PIX_FMT_YUVJ444P)
      sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(Colourspace(f.colorspace)),
                               f.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  // The converter's vector code writes whole blocks, up to tens of bytes past the end of a row:
  // it writes into a frame of the libraries' own, padded as they need, and the rows are copied
  // into the image from there.
  if (converted->width != f.width || converted->height != f.height) {
    av_frame_unref(converted.get());
    converted->format = AV_PIX_FMT_BGRA;
    converted->width = f.width;
    converted->height = f.height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) {
      converted->width = 0;
      problem = FrameMemory(f);
      return false;
    }
  }
  sws_scale(scaler.get(), f.data, f.linesize, 0, f.height, converted->data, converted->linesize);
  if (orientation == Orientation{})
    av_image_copy_plane(image.Pixels(), int(image.Pitch()), converted->data[0],
                        converted->linesize[0], f.width * 4, f.height);
  else
    OrientPixels(converted->data[0], converted->linesize[0], f.width, f.height, orientation, image);
  frame.time = FrameTime(f);
  frame.duration = f.pkt_duration > 0 ? f.pkt_duration : 0;
  frame.index = nextIndex++;
  return true;
}

FootageReader::FootageReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FootageReader::~FootageReader() = default;

std::unique_ptr<FootageReader> FootageReader::Open(const std::string& path, Failure& failure,
                                                   std::int64_t maxPixels) {
  std::unique_ptr<ByteSource> source = ByteSource::OpenFile(path, failure);
  if (!source) return nullptr;
  return Open(std::move(source), path, failure, maxPixels);
}

std::unique_ptr<FootageReader> FootageReader::OpenBytes(const std::uint8_t* data, std::size_t size,
                                                        Failure& failure, std::int64_t maxPixels) {
  std::unique_ptr<ByteSource> source = ByteSource::OpenBytes(data, size, failure);
  if (!source) return nullptr;
  return Open(std::move(source), "", failure, maxPixels);
}

std::unique_ptr<FootageReader> FootageReader::Open(std::unique_ptr<ByteSource> source,
                                                   const std::string& name, Failure& failure,
                                                   std::int64_t maxPixels) {
  using Step = Failure::Step;
  QuietLibraryLog();
  TakeLibraryMessage();
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  state->format = avformat_alloc_context();
  if (!state->packet || !state->decoded || !state->converted || !state->format) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  const FormatChoice choice = ChooseInputFormat(*state->source, name);
  if (choice.format == nullptr) {
    failure = choice.failure;
    return nullptr;
  }
  state->format->pb = state->source->Context();
  state->format->opaque = &state->nested;
  state->format->io_open = NestedOpens::Refuse;
  // The chosen demuxer alone, and no protocol at all: the bytes come from the source, and the
  // name only goes into the demuxer's messages.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", ReadableFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "", 0);
  int ret = avformat_open_input(&state->format, name.c_str(), choice.format, &options);
  av_dict_free(&options);
  if (ret < 0) {
    failure = state->nested.Why(ret);
    return nullptr;
  }
  ret = avformat_find_stream_info(state->format, nullptr);
  if (ret < 0) {
    failure = state->nested.Why(ret);
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  ret = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (ret == AVERROR_STREAM_NOT_FOUND) {
    failure = state->nested.refusedUrl.empty() ? Failure::Of(Step::NoVideoStream)
                                               : state->nested.Why(ret);
    return nullptr;
  }
  if (ret < 0 || codec == nullptr) {
    const int any = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecID id =
        any >= 0 ? state->format->streams[any]->codecpar->codec_id : AV_CODEC_ID_NONE;
    failure = Failure::Of(Step::NoDecoder, avcodec_get_name(id));
    return nullptr;
  }
  state->videoIndex = ret;
  AVStream* stream = state->format->streams[ret];
  if (maxPixels > 0 &&
      std::int64_t(stream->codecpar->width) * stream->codecpar->height > maxPixels) {
    failure = Failure::Of(Step::FramesTooLarge);
    failure.width = stream->codecpar->width;
    failure.height = stream->codecpar->height;
    return nullptr;
  }
  state->decoder.reset(avcodec_alloc_context3(codec));
  if (!state->decoder) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  if (ret = avcodec_parameters_to_context(state->decoder.get(), stream->codecpar); ret < 0) {
    failure = Failure::Library(Step::DecoderCannotStart, ret, codec->name);
    return nullptr;
  }
  state->decoderLog.Attach(*state->decoder);
  // WebP is decoded on one thread: FFmpeg 5.1's WebP decoder run on frame threads aborts the
  // process (an assertion in decode.c) on a still whose VP8 size disagrees with its header.
  state->decoder->thread_count =
      codec->id == AV_CODEC_ID_WEBP
          ? 1
          : DecoderThreadsFor(maxPixels,
                              std::int64_t(stream->codecpar->width) * stream->codecpar->height);
  state->decoder->pkt_timebase = stream->time_base;
  if (maxPixels > 0) state->decoder->max_pixels = maxPixels;
  ret = avcodec_open2(state->decoder.get(), codec, nullptr);
  if (ret < 0) {
    failure = Failure::Library(Step::DecoderCannotStart, ret, codec->name);
    return nullptr;
  }
  if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
    // FFmpeg 5.1 reads a still WebP but not the frames of an animated one, whose size it then
    // cannot tell either.
    failure = Failure::Of(stream->codecpar->codec_id == AV_CODEC_ID_WEBP ? Step::AnimatedWebP
                                                                         : Step::NoFrameSize);
    return nullptr;
  }
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = {0, 1};
  FootageInfo& info = state->info;
  state->orientation = OrientationOf(reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
  info.turn = state->orientation.turn;
  info.mirror = state->orientation.mirror;
  const bool sideways = state->orientation.Sideways();
  const int width = stream->codecpar->width;
  const int height = stream->codecpar->height;
  int shownWidth = width;
  if (const AVRational aspect = av_guess_sample_aspect_ratio(state->format, stream, nullptr);
      aspect.num > 0 && aspect.den > 0)
    shownWidth = int(std::clamp<std::int64_t>(av_rescale(width, aspect.num, aspect.den), 1,
                                              std::numeric_limits<int>::max()));
  info.width = sideways ? height : width;
  info.height = sideways ? width : height;
  info.shownWidth = sideways ? height : shownWidth;
  info.shownHeight = sideways ? shownWidth : height;
  info.frameRate = {rate.num, rate.den};
  info.timeBase = {stream->time_base.num, stream->time_base.den};
  info.expectedFrames = ExpectedFrames(*state->format, *stream, rate);
  state->audioIndex =
      av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, state->videoIndex, nullptr, 0);
  info.hasAudio = state->audioIndex >= 0;
  state->shift = StartShift(*stream);
  if (info.hasAudio)
    state->audioShift = av_rescale_q(state->shift, stream->time_base,
                                     state->format->streams[state->audioIndex]->time_base);
  // Only the streams used are demuxed further.
  for (unsigned k = 0; k < state->format->nb_streams; ++k)
    if (int(k) != state->videoIndex && int(k) != state->audioIndex)
      state->format->streams[k]->discard = AVDISCARD_ALL;
  return std::unique_ptr<FootageReader>(new FootageReader(std::move(state)));
}

const FootageInfo& FootageReader::Info() const { return state_->info; }
const Failure& FootageReader::Problem() const { return state_->problem; }
void FootageReader::SendAudioTo(AudioTrack* track) { state_->audio = track; }

const AVStream* FootageReader::AudioStream() const {
  return state_->audioIndex >= 0 ? state_->format->streams[state_->audioIndex] : nullptr;
}

ReadStep FootageReader::Next(FootageFrame& frame, const WarningFn& warn) {
  State& s = *state_;
  AVCodecContext* decoder = s.decoder.get();
  for (;;) {
    if (s.decoderEnded) return ReadStep::End;
    int ret = avcodec_receive_frame(decoder, s.decoded.get());
    if (ret == 0) {
      if (const std::int64_t t = s.decoded->best_effort_timestamp;
          t != AV_NOPTS_VALUE && t < s.skipBefore) {
        // Not wanted: neither converted nor told of (the lead-in of an open GOP refers to
        // frames never decoded).
        s.decoderLog.Take();
        av_frame_unref(s.decoded.get());
        continue;
      }
      // Decoders conceal most damage and say so only in their log; a frame flagged corrupt
      // says it itself.
      std::string logged = s.decoderLog.Take();
      if (logged.empty() &&
          (s.decoded->flags & AV_FRAME_FLAG_CORRUPT || s.decoded->decode_error_flags != 0))
        logged = "marked damaged";
      if (!logged.empty()) {
        const std::int64_t t = s.decoded->best_effort_timestamp;
        warn("damaged frame" +
             (t != AV_NOPTS_VALUE ? " at " + TimeText(s.Seconds(t)) : std::string()) +
             " converted as decoded (" + logged + ")");
      }
      const bool converted = s.ConvertFrame(frame);
      av_frame_unref(s.decoded.get());
      return converted ? ReadStep::Frame : ReadStep::Failed;
    }
    if (ret == AVERROR_EOF) {
      // A decoder on frame threads drops a frame it failed on without a word but its log: the
      // last frames' damage is told here, or the cause would be lost.
      if (const std::string logged = s.decoderLog.Take(); !logged.empty())
        warn("damaged frame skipped (" + logged + ")");
      s.decoderEnded = true;
      continue;
    }
    if (ret != AVERROR(EAGAIN)) {
      // A frame the decoder gave up on; it goes on with the next.
      const std::string logged = s.decoderLog.Take();
      warn("damaged frame skipped (" + (logged.empty() ? Reason(ret) : logged) + ")");
      // A decoder that fails on and on while it is drained would never reach its end.
      if (s.inputEnded && ++s.drainFailures > MaxDrainFailures) s.decoderEnded = true;
      continue;
    }
    if (s.inputEnded) {
      // EAGAIN while draining cannot happen; end rather than spin.
      s.decoderEnded = true;
      continue;
    }
    ret = av_read_frame(s.format, s.packet.get());
    if (ret < 0) {
      if (ret != AVERROR_EOF)
        warn("reading stopped: " + Reason(ret) + "; the frames before are converted");
      s.inputEnded = true;
      avcodec_send_packet(decoder, nullptr);
      continue;
    }
    s.ShiftPacket(*s.packet);
    const AVPacket& packet = *s.packet;
    if (packet.stream_index == s.videoIndex) {
      // Frames before the ones wanted that no other frame refers to are not decoded at all.
      decoder->skip_frame = packet.pts != AV_NOPTS_VALUE && packet.pts < s.skipBefore
                                ? AVDISCARD_NONREF
                                : AVDISCARD_DEFAULT;
      ret = avcodec_send_packet(decoder, s.packet.get());
      if (ret < 0 && ret != AVERROR(EAGAIN)) {
        const std::int64_t t = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        const std::string logged = s.decoderLog.Take();
        warn("damaged packet" +
             (t != AV_NOPTS_VALUE ? " at " + TimeText(s.Seconds(t)) : std::string()) +
             " skipped (" + (logged.empty() ? Reason(ret) : logged) + ")");
      }
    } else if (packet.stream_index == s.audioIndex && s.audio != nullptr) {
      s.audio->Take(*s.packet);
    }
    av_packet_unref(s.packet.get());
  }
}

Failure FootageReader::Seek(std::int64_t time) {
  State& s = *state_;
  const std::int64_t at = Shifted(time, -s.shift);
  const int ret = avformat_seek_file(s.format, s.videoIndex, INT64_MIN, at, at, 0);
  if (ret < 0) return Failure::Library(Failure::Step::Demux, ret);
  avcodec_flush_buffers(s.decoder.get());
  s.decoderLog.Take();
  s.inputEnded = false;
  s.decoderEnded = false;
  s.drainFailures = 0;
  s.lastTime = AV_NOPTS_VALUE;
  return {};
}

void FootageReader::SkipBefore(std::int64_t time) { state_->skipBefore = time; }

Failure FootageReader::ScanVideoPackets(const std::function<void(const AVPacket& packet)>& fn) {
  State& s = *state_;
  s.decoderEnded = true;
  if (s.audioIndex >= 0) s.format->streams[s.audioIndex]->discard = AVDISCARD_ALL;
  for (;;) {
    const int ret = av_read_frame(s.format, s.packet.get());
    if (ret == AVERROR_EOF) return {};
    if (ret < 0) return Failure::Library(Failure::Step::Demux, ret);
    if (s.packet->stream_index == s.videoIndex) {
      s.ShiftPacket(*s.packet);
      fn(*s.packet);
    }
    av_packet_unref(s.packet.get());
  }
}

bool FootageReader::NextAudioPacket(AVPacket& packet, Failure& failure) {
  State& s = *state_;
  failure = {};
  if (s.audioIndex < 0) return false;
  s.decoderEnded = true;
  s.format->streams[s.videoIndex]->discard = AVDISCARD_ALL;
  for (;;) {
    const int ret = av_read_frame(s.format, &packet);
    if (ret == AVERROR_EOF) return false;
    if (ret < 0) {
      failure = Failure::Library(Failure::Step::Demux, ret);
      return false;
    }
    if (packet.stream_index == s.audioIndex) {
      s.ShiftPacket(packet);
      return true;
    }
    av_packet_unref(&packet);
  }
}

Rational ApproximateRate(double framesPerSecond) {
  const AVRational rate = av_d2q(framesPerSecond, 100000);
  return {rate.num, rate.den};
}

std::string TimeText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  const auto millis = std::int64_t(std::llround(seconds * 1000));
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02d.%03d", millis / 60000, int(millis / 1000 % 60),
                int(millis % 1000));
  return text;
}

} // namespace vodu::media
