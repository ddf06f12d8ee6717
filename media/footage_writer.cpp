#include "media/footage_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "media/audio_track.h"
#include "media/av_support.h"
#include "media/muxer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace vodu::media {
namespace {

constexpr int PictureAlign = 64; // bytes; what the widest SIMD loads of the encoders want

} // namespace

EncoderFrame::EncoderFrame() = default;
EncoderFrame::~EncoderFrame() { av_frame_free(&frame_); }
EncoderFrame::EncoderFrame(EncoderFrame&& other) noexcept : frame_(other.frame_) {
  other.frame_ = nullptr;
}
EncoderFrame& EncoderFrame::operator=(EncoderFrame&& other) noexcept {
  if (this != &other) {
    av_frame_free(&frame_);
    frame_ = other.frame_;
    other.frame_ = nullptr;
  }
  return *this;
}

struct FramePacker::State {
  ~State() { av_buffer_pool_uninit(&pool); } // the pool goes once its last frame is freed

  int width = 0;
  int height = 0;
  int bytes = 0; // of one 4:2:0 picture, rows aligned for SIMD
  ScalerPtr scaler;
  AVBufferPool* pool = nullptr; // frames' memory, reused instead of mapped anew for each
};

FramePacker::FramePacker(int width, int height) : state_(std::make_unique<State>()) {
  state_->width = width;
  state_->height = height;
  state_->bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, PictureAlign);
  if (state_->bytes > 0) state_->pool = av_buffer_pool_init(std::size_t(state_->bytes), nullptr);
  // Equal sizes: no scaling, only the colour matrix and the 4:2:0 chroma, each 2 x 2 block's
  // the average of its pixels. (Point sampling, one pixel's chroma for the block, takes 1.2 ms
  // less for a 720p frame, but shifts the chroma of the bricks' clamped highlights and shadows
  // by up to 23 levels.)
  state_->scaler.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height,
                                      AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (state_->scaler)
    sws_setColorspaceDetails(state_->scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
}

FramePacker::~FramePacker() = default;

bool FramePacker::Pack(const platform::Image& mosaic, std::int64_t time, std::int64_t duration,
                       EncoderFrame& out) {
  State& s = *state_;
  if (!s.scaler || s.pool == nullptr || mosaic.Width() != s.width || mosaic.Height() != s.height ||
      mosaic.Layout() != platform::PixelLayout::Bgra32)
    return false;
  FramePtr frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = s.width;
  frame->height = s.height;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->buf[0] = av_buffer_pool_get(s.pool);
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_YUV420P,
                           s.width, s.height, PictureAlign) < 0)
    return false;
  const std::uint8_t* planes[4] = {mosaic.Pixels(), nullptr, nullptr, nullptr};
  const int pitches[4] = {int(mosaic.Pitch()), 0, 0, 0};
  sws_scale(s.scaler.get(), planes, pitches, 0, s.height, frame->data, frame->linesize);
  frame->pts = time;
  frame->pkt_duration = duration;
  av_frame_free(&out.frame_);
  out.frame_ = frame.release();
  return true;
}

struct FootageWriter::State {
  Muxer muxer;
  CodecPtr encoder;
  AVStream* stream = nullptr;
  std::unique_ptr<AudioTrack> audio;
  PacketPtr packet{av_packet_alloc()};
  std::int64_t lastPts = AV_NOPTS_VALUE;
  std::string encoderProblem; // the encoder's failure, empty while none
  // How long each frame handed to the encoder and not yet out of it shows, by its time: the
  // encoder gives its packets no duration, and the last one's decides the movie's length.
  std::map<std::int64_t, std::int64_t> durations;

  bool Drain(const AVFrame* frame);
  bool EncoderFailed(int error) {
    encoderProblem = std::string(encoder->codec->name) + " failed: " + Reason(error);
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

bool SetUpEncoder(AVCodecContext& enc, const VideoSettings& settings, bool vp9,
                  std::string& reason) {
  enc.width = settings.width;
  enc.height = settings.height;
  enc.pix_fmt = AV_PIX_FMT_YUV420P;
  enc.time_base = {settings.timeBase.num, settings.timeBase.den};
  if (settings.frameRate.num > 0) enc.framerate = {settings.frameRate.num, settings.frameRate.den};
  enc.sample_aspect_ratio = {1, 1};
  enc.colorspace = AVCOL_SPC_BT709;
  enc.color_primaries = AVCOL_PRI_BT709;
  enc.color_trc = AVCOL_TRC_BT709;
  enc.color_range = AVCOL_RANGE_MPEG;
  enc.thread_count = 0; // the encoder's own choice: every core
  if (!vp9) {
    if (av_opt_set(enc.priv_data, "preset", settings.preset.c_str(), 0) < 0) {
      reason = "libx264 has no preset " + settings.preset;
      return false;
    }
    av_opt_set_double(enc.priv_data, "crf", settings.crf, 0);
    return true;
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
  enc.thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  return true;
}

} // namespace

FootageWriter::FootageWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FootageWriter::~FootageWriter() = default;

std::unique_ptr<FootageWriter> FootageWriter::Open(int fd, const VideoSettings& settings,
                                                   const FootageReader* audioFrom,
                                                   std::string& reason) {
  QuietLibraryLog();
  TakeLibraryMessage();
  auto state = std::make_unique<State>();
  if (!state->packet) {
    reason = ErrorText(AVERROR(ENOMEM));
    return nullptr;
  }
  if (!state->muxer.Open(fd, settings.formatName, reason)) return nullptr;
  const char* encoderName = settings.videoCodec;
  const bool vp9 = std::string(encoderName) == "libvpx-vp9";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (codec == nullptr) {
    reason = std::string("encoder ") + encoderName + " is not available";
    return nullptr;
  }
  AVFormatContext* format = state->muxer.Format();
  state->stream = avformat_new_stream(format, nullptr);
  state->encoder.reset(avcodec_alloc_context3(codec));
  if (state->stream == nullptr || !state->encoder) {
    reason = ErrorText(AVERROR(ENOMEM));
    return nullptr;
  }
  AVCodecContext& enc = *state->encoder;
  if (!SetUpEncoder(enc, settings, vp9, reason)) return nullptr;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int ret = avcodec_open2(&enc, codec, nullptr); ret < 0) {
    reason = std::string(encoderName) + " cannot start: " + Reason(ret);
    return nullptr;
  }
  avcodec_parameters_from_context(state->stream->codecpar, &enc);
  state->stream->time_base = enc.time_base;
  state->stream->avg_frame_rate = enc.framerate;

  if (audioFrom != nullptr && audioFrom->AudioStream() != nullptr) {
    state->audio = std::make_unique<AudioTrack>();
    if (!state->audio->Open(state->muxer, *audioFrom->AudioStream(), settings.audioCodec, reason))
      return nullptr;
  }
  if (!state->muxer.Start(reason)) return nullptr;
  return std::unique_ptr<FootageWriter>(new FootageWriter(std::move(state)));
}

AudioTrack* FootageWriter::Audio() { return state_->audio.get(); }

bool FootageWriter::State::Drain(const AVFrame* frame) {
  if (!encoderProblem.empty()) return false;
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
  if (frame.frame_ == nullptr) return false;
  AVFrame& f = *frame.frame_;
  if (s.lastPts != AV_NOPTS_VALUE && f.pts <= s.lastPts) f.pts = s.lastPts + 1;
  s.lastPts = f.pts;
  if (f.pkt_duration > 0) s.durations[f.pts] = f.pkt_duration;
  const bool ok = s.Drain(&f);
  av_frame_free(&frame.frame_);
  return ok && s.muxer.Problem().empty();
}

bool FootageWriter::Finish(std::string& reason) {
  State& s = *state_;
  if (s.audio) s.audio->Finish();
  const bool drained = s.Drain(nullptr);
  if (!s.muxer.Finish(reason)) return false;
  if (!drained) {
    reason = s.encoderProblem;
    return false;
  }
  return true;
}

std::string FootageWriter::Problem() {
  const std::string problem = state_->muxer.Problem();
  return problem.empty() ? state_->encoderProblem : problem;
}

std::int64_t FootageWriter::AudioDamaged() const {
  return state_->audio ? state_->audio->Damaged() : 0;
}

} // namespace vodu::media
