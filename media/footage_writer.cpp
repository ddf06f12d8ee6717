#include "media/footage_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "media/audio_track.h"
#include "media/av_support.h"
#include "media/encoder_memory.h"
#include "media/muxer.h"
#include "media/time_repair.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace vodu::media {
namespace {

constexpr int PictureAlign = 64; // bytes; what the widest SIMD loads of the encoders want

} // namespace

struct FramePacker::State {
  int width = 0;
  int height = 0;
  int bytes = 0;      // of one 4:2:0 picture, rows aligned for SIMD
  BufferPoolPtr pool; // frames' memory, reused instead of mapped anew for each
};

FramePacker::FramePacker(int width, int height) : state_(std::make_unique<State>()) {
  state_->width = width;
  state_->height = height;
  state_->bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, PictureAlign);
  if (state_->bytes > 0)
    state_->pool.reset(av_buffer_pool_init(std::size_t(state_->bytes), nullptr));
}

FramePacker::~FramePacker() = default;

bool FramePacker::Pack(const Painter& paint, std::int64_t time, std::int64_t duration,
                       EncoderFrame& out) {
  State& s = *state_;
  if (!s.pool) return false;
  FramePtr frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = s.width;
  frame->height = s.height;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->chroma_location = AVCHROMA_LOC_CENTER; // each chroma sample its 2 x 2 block's average
  frame->buf[0] = av_buffer_pool_get(s.pool.get());
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_YUV420P,
                           s.width, s.height, PictureAlign) < 0)
    return false;
  std::uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
  const std::ptrdiff_t pitches[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  if (!paint(planes, pitches)) return false;
  frame->pts = time;
  frame->pkt_duration = duration;
  out = std::move(frame);
  return true;
}

struct FootageWriter::State {
  Muxer muxer;
  CodecPtr encoder;
  AVStream* stream = nullptr;
  std::unique_ptr<AudioTrack> audio;
  PacketPtr packet{av_packet_alloc()};
  TimingRepairs repairs;
  Failure audioUnused;             // why the input's sound is not in the movie
  std::optional<TimeRepair> times; // the frames', in the encoder's time base
  Failure encoderProblem;          // the encoder's failure, Ok while none
  // How long each frame handed to the encoder and not yet out of it shows, by its time: the
  // encoder gives its packets no duration, and the last one's decides the movie's length.
  std::map<std::int64_t, std::int64_t> durations;

  bool Drain(const AVFrame* frame);
  bool EncoderFailed(int error) {
    encoderProblem = Failure::Library(Failure::Step::Encode, error, encoder->codec->name);
    return false;
  }
};

namespace {

// log2 of the VP9 tile columns: one per 256 pixels of width at most, as libvpx allows, and
// what its row-based threading spreads over the cores.
int TileColumnsLog2(int width) {
  int log2 = 0;
  while (log2 < 6 && (256 << (log2 + 1)) <= width)
    ++log2;
  return log2;
}

Failure SetUpEncoder(AVCodecContext& enc, const VideoSettings& settings, bool vp9) {
  enc.width = settings.width;
  enc.height = settings.height;
  enc.pix_fmt = AV_PIX_FMT_YUV420P;
  enc.time_base = {settings.timeBase.num, settings.timeBase.den};
  // A rate of less than a frame for each longest step is damage, and taken as untold.
  if (settings.frameRate.num > 0 && settings.frameRate.Value() * TimeRepair::MaxStepSeconds >= 1)
    enc.framerate = {settings.frameRate.num, settings.frameRate.den};
  enc.sample_aspect_ratio = {1, 1};
  enc.colorspace = AVCOL_SPC_BT709;
  enc.color_primaries = AVCOL_PRI_BT709;
  enc.color_trc = AVCOL_TRC_BT709;
  enc.color_range = AVCOL_RANGE_MPEG;
  enc.chroma_sample_location = AVCHROMA_LOC_CENTER;
  enc.thread_count = settings.threads; // 0: the encoder's own choice, every core
  if (!vp9) {
    if (av_opt_set(enc.priv_data, "preset", settings.preset.c_str(), 0) < 0)
      return Failure::Of(Failure::Step::NoPreset, settings.preset);
    av_opt_set_double(enc.priv_data, "crf", settings.crf, 0);
    return {};
  }
  // Constant quality (no bit rate), the "good" deadline at speed 2 (close to the best at a
  // fraction of its time), rows and tiles spread over the cores.
  enc.bit_rate = 0;
  const int crf = int(std::lround(std::clamp(settings.crf, 0, 51) * 63.0 / 51.0));
  av_opt_set_int(enc.priv_data, "crf", crf, 0);
  av_opt_set(enc.priv_data, "deadline", "good", 0);
  av_opt_set_int(enc.priv_data, "cpu-used", 2, 0);
  av_opt_set_int(enc.priv_data, "row-mt", 1, 0);
  av_opt_set_int(enc.priv_data, "tile-columns", TileColumnsLog2(settings.width), 0);
  enc.thread_count = settings.threads > 0 ? settings.threads : DefaultEncoderThreads(settings);
  return {};
}

} // namespace

FootageWriter::FootageWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FootageWriter::~FootageWriter() = default;

std::unique_ptr<FootageWriter> FootageWriter::Open(int fd, const VideoSettings& settings,
                                                   const FootageReader* audioFrom,
                                                   Failure& failure) {
  using Step = Failure::Step;
  QuietLibraryLog();
  TakeLibraryMessage();
  auto state = std::make_unique<State>();
  if (!state->packet) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  if (failure = state->muxer.Open(fd, settings.formatName); !failure.Ok()) return nullptr;
  const char* encoderName = settings.videoCodec;
  const bool vp9 = std::string(encoderName) == "libvpx-vp9";
  if (settings.width > LargestVideoSide || settings.height > LargestVideoSide) {
    failure = Failure::Of(Step::TooLarge, encoderName);
    failure.width = settings.width;
    failure.height = settings.height;
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (codec == nullptr) {
    failure = Failure::Of(Step::EncoderMissing, encoderName);
    return nullptr;
  }
  AVFormatContext* format = state->muxer.Format();
  state->stream = avformat_new_stream(format, nullptr);
  state->encoder.reset(avcodec_alloc_context3(codec));
  if (state->stream == nullptr || !state->encoder) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  AVCodecContext& enc = *state->encoder;
  if (failure = SetUpEncoder(enc, settings, vp9); !failure.Ok()) return nullptr;
  if (settings.closedGops) enc.flags |= AV_CODEC_FLAG_CLOSED_GOP;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int ret = avcodec_open2(&enc, codec, nullptr); ret < 0) {
    failure = Failure::Library(Step::EncoderCannotStart, ret, encoderName);
    return nullptr;
  }
  if (avcodec_parameters_from_context(state->stream->codecpar, &enc) < 0) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  state->stream->time_base = enc.time_base;
  state->stream->avg_frame_rate = enc.framerate;
  for (const auto& [name, value] : settings.tags)
    av_dict_set(&format->metadata, name.c_str(), value.c_str(), 0);
  if (settings.reorderDelayTag != nullptr)
    av_dict_set(&format->metadata, settings.reorderDelayTag,
                std::to_string(enc.has_b_frames).c_str(), 0);
  // Repaired frames come one nominal period apart, or 1/25 s when the rate is untold.
  const AVRational period = enc.framerate.num > 0 ? av_inv_q(enc.framerate) : AVRational{1, 25};
  state->times.emplace(enc.time_base, av_rescale_q(1, period, enc.time_base), &state->repairs);

  if (audioFrom != nullptr && audioFrom->AudioStream() != nullptr) {
    state->audio = std::make_unique<AudioTrack>();
    failure = state->audio->Open(state->muxer, *audioFrom->AudioStream(), settings.audioCodec,
                                 &state->repairs);
    if (failure.step == Step::OutOfMemory) return nullptr;
    if (!failure.Ok()) {
      state->audioUnused = failure;
      state->audio.reset();
    }
  }
  if (failure = state->muxer.Start(); !failure.Ok()) return nullptr;
  return std::unique_ptr<FootageWriter>(new FootageWriter(std::move(state)));
}

AudioTrack* FootageWriter::Audio() { return state_->audio.get(); }

bool FootageWriter::State::Drain(const AVFrame* frame) {
  if (!encoderProblem.Ok()) return false;
  if (const int ret = avcodec_send_frame(encoder.get(), frame); ret < 0) return EncoderFailed(ret);
  for (;;) {
    const int ret = avcodec_receive_packet(encoder.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return EncoderFailed(ret);
    // Without a duration the last frame has no length (and mp4's edit list cuts it off): a
    // packet lasts as long as its frame did in the footage, or one nominal period.
    if (const auto found = durations.find(packet->pts); found != durations.end()) {
      if (packet->duration == 0) packet->duration = found->second;
      durations.erase(found);
    }
    if (packet->duration == 0 && encoder->framerate.num > 0)
      packet->duration = std::max<std::int64_t>(
          1, av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base));
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (!muxer.Write(*packet)) return false;
  }
}

bool FootageWriter::Write(EncoderFrame& frame) {
  State& s = *state_;
  if (!frame) return false;
  AVFrame& f = *frame;
  s.times->Repair(f.pts, f.pkt_duration);
  if (f.pkt_duration > 0) s.durations[f.pts] = f.pkt_duration;
  const bool ok = s.Drain(&f);
  frame.reset();
  return ok && s.muxer.Problem().Ok();
}

Failure FootageWriter::Finish() {
  State& s = *state_;
  if (s.audio) s.audio->Finish();
  const bool drained = s.Drain(nullptr);
  if (Failure failure = s.muxer.Finish(); !failure.Ok()) return failure;
  if (!drained) return s.encoderProblem;
  return {};
}

Failure FootageWriter::Problem() {
  Failure problem = state_->muxer.Problem();
  return problem.Ok() ? state_->encoderProblem : problem;
}

AudioLosses FootageWriter::AudioLost() const {
  return state_->audio ? state_->audio->Losses() : AudioLosses{};
}

Failure FootageWriter::AudioUnused() const { return state_->audioUnused; }

std::vector<double> FootageWriter::TimingRepairPlaces() const { return state_->repairs.Places(); }

std::int64_t FootageWriter::TimingRepairCount() const { return state_->repairs.Count(); }

} // namespace vodu::media
