/*
 * Writes a test clip whose picture and sound carry marks at the same instants, and decodes a movie
 * to find those marks again. Writing goes from synthesised frames through the encoders into an
 * interleaved container: parameters are set before an encoder is opened, the header comes before
 * the first packet, and the encoders are emptied before the trailer. Reading decodes video and
 * sound separately, hashes the pictures and finds flashes by mean luma and beeps by loudness after
 * silence. The thresholds on the reading side fit the levels written, so the two must be changed
 * together.
 */
#include "tests/support/beep_clip.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace vodu::testing {
namespace {

constexpr double BeepSeconds = 0.1;     // how long each beep sounds
constexpr double BeepHertz = 1000;      // its pitch
constexpr int SampleRate = 48000;       // of the sound
constexpr int ClosedEvery = 3;          // seconds: every third second's GOP is closed
// Flash frames are written with luma 235 and the others with 16 to 79, so the limit lies well
// clear of both even after lossy coding.
constexpr double FlashBrightness = 128; // mean luma above which a frame is a flash

std::string Text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Owns what a clip needs while it is written, so that an early return with an error frees it. The
// streams belong to the format context and are not freed here. The file is closed before the
// format context, because that context holds the pointer to it.
struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~Writer() {
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format != nullptr && format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }

  // Feeds one frame to an encoder and writes whatever packets are ready, which may be none while
  // it holds frames back for B-frames. A null frame starts the flush: the loop then runs until the
  // encoder reports its end. Returns an empty string on success.
  std::string Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0) return "send: " + Text(ret);
    for (;;) {
      ret = avcodec_receive_packet(codec, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
      if (ret < 0) return "receive: " + Text(ret);
      // The video time base is one frame, so a length of 1 is one frame period.
      if (packet->duration == 0 && codec == video) packet->duration = 1;
      // The muxer may choose another time base when the header is written. With a stream base of
      // 1/90000 and 25 frames per second, time 1 becomes 3600.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves the packet blank, so the next turn can
      // use it again without an unref.
      if ((ret = av_interleaved_write_frame(format, packet)) < 0) return "write: " + Text(ret);
    }
  }
};

} // namespace

std::string WriteBeepClip(const std::string& path, const BeepClipPlan& plan) {
  av_log_set_level(AV_LOG_ERROR);
  Writer w;
  int ret = avformat_alloc_output_context2(&w.format, nullptr, plan.format, path.c_str());
  if (ret < 0) return "output: " + Text(ret);
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (x264 == nullptr) return "no libx264";
  w.video = avcodec_alloc_context3(x264);
  w.videoStream = avformat_new_stream(w.format, nullptr);
  w.video->width = plan.width;
  w.video->height = plan.height;
  w.video->pix_fmt = AV_PIX_FMT_YUV420P;
  w.video->time_base = {1, plan.rate};
  w.video->framerate = {plan.rate, 1};
  // Containers such as mp4 keep the codec headers once, outside the packets. The encoder has to
  // know this before it is opened.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "veryfast", 0);
  av_dict_set(&options, "crf", "18", 0);
  av_dict_set(&options, "forced-idr", "1", 0); // a forced key frame is an IDR: a closed GOP
  // A GOP of a whole number of B-frame groups (24 frames) ends on three B-frames shown before
  // the next keyframe: in an open GOP they refer to it, and are decoded after it.
  const std::string params =
      "bframes=3:b-adapt=0:b-pyramid=normal:open-gop=1:scenecut=0:keyint=24:min-keyint=24";
  av_dict_set(&options, "x264-params", params.c_str(), 0);
  ret = avcodec_open2(w.video, x264, &options);
  // The encoder removes the options it used. The rest is freed before the result is tested, so
  // both outcomes release it.
  av_dict_free(&options);
  if (ret < 0) return "libx264: " + Text(ret);
  avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
  w.videoStream->time_base = w.video->time_base;
  if (plan.audioCodec != nullptr) {
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.audioCodec);
    if (codec == nullptr) return std::string("no ") + plan.audioCodec;
    w.audio = avcodec_alloc_context3(codec);
    w.audioStream = avformat_new_stream(w.format, nullptr);
    w.audio->sample_rate = SampleRate;
    // One channel: planar and packed samples then lie alike, and the loop below can fill data[0]
    // by sample index alone.
    av_channel_layout_default(&w.audio->ch_layout, 1);
    w.audio->sample_fmt = codec->sample_fmts[0];
    w.audio->bit_rate = 96000;
    w.audio->time_base = {1, SampleRate};
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
      w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((ret = avcodec_open2(w.audio, codec, nullptr)) < 0) return "audio: " + Text(ret);
    avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    w.audioStream->time_base = w.audio->time_base;
  }
  if ((ret = avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    return "open: " + Text(ret);
  // The offset is in microseconds and the muxer adds it to the times it writes, so the frames and
  // samples below still count from 0.
  w.format->output_ts_offset = std::llround(plan.clockStart * AV_TIME_BASE);
  if ((ret = avformat_write_header(w.format, nullptr)) < 0) return "header: " + Text(ret);

  const int frames = plan.rate * plan.seconds;
  const std::int64_t samples = std::int64_t(SampleRate) * plan.seconds;
  std::int64_t nextSample = 0;
  // One turn more than there are frames: the last makes no picture and only sends the sound that
  // is left.
  for (int k = 0; k <= frames; ++k) {
    if (k < frames) {
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = plan.width;
      frame->height = plan.height;
      av_frame_get_buffer(frame, 0);
      // At 25 frames per second these are frames 0, 25, 50 and so on, exactly at the whole
      // seconds.
      const bool flash = k % plan.rate == 0;
      for (int y = 0; y < plan.height; ++y)
        for (int x = 0; x < plan.width; ++x)
          frame->data[0][y * frame->linesize[0] + x] =
              std::uint8_t(flash ? 235 : 16 + (x + y + k) % 64);
      // The chroma planes have half the size each way. With k, one climbs from 128 to 159 while
      // the other falls from 128 to 97, then both start over, so that neighbouring frames differ
      // in colour too.
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < plan.height / 2; ++y)
          for (int x = 0; x < plan.width / 2; ++x)
            frame->data[p][y * frame->linesize[p] + x] =
                std::uint8_t(128 + (p == 1 ? k % 32 : -(k % 32)));
      frame->pts = k;
      // At 25 frames per second, frames 0, 75, 150 and so on are forced to be key frames; the type
      // is left to the encoder for the rest.
      frame->pict_type =
          k % (plan.rate * ClosedEvery) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      std::string e = w.Send(w.video, w.videoStream, frame);
      av_frame_free(&frame);
      if (!e.empty()) return e;
    }
    // The sound up to the end of this frame.
    const std::int64_t upTo = k < frames ? std::int64_t(k + 1) * SampleRate / plan.rate : samples;
    // Encoders that accept blocks of any length report a frame size of 0; they get 1024 samples at
    // a time.
    const int frameSize =
        w.audio != nullptr && w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
    // While pictures remain, only whole blocks that end by this picture's end are sent. With
    // blocks of 1024 and 1920 samples per picture, the first picture brings one block and the
    // second two, up to sample 3072. The extra turn asks for only one remaining sample, so a short
    // block may go out, and only as the last: 12 seconds are 562 blocks and 512 samples.
    while (w.audio != nullptr && nextSample + (k < frames ? frameSize : 1) <= upTo) {
      const int n = int(std::min<std::int64_t>(frameSize, samples - nextSample));
      if (n <= 0) break;
      AVFrame* frame = av_frame_alloc();
      frame->nb_samples = n;
      frame->format = w.audio->sample_fmt;
      frame->sample_rate = SampleRate;
      av_channel_layout_copy(&frame->ch_layout, &w.audio->ch_layout);
      av_frame_get_buffer(frame, 0);
      for (int i = 0; i < n; ++i) {
        const double t = double(nextSample + i) / SampleRate;
        // The phase starts again at each whole second, so the beeps are alike and begin at zero.
        // The third sample is already above the 0.1 that ReadMovie calls loud, about 0.04 ms after
        // the second.
        const double into = t - std::floor(t);
        const double v = into < BeepSeconds ? 0.5 * std::sin(2 * M_PI * BeepHertz * into) : 0;
        if (w.audio->sample_fmt == AV_SAMPLE_FMT_FLTP)
          reinterpret_cast<float*>(frame->data[0])[i] = float(v);
        else
          reinterpret_cast<std::int16_t*>(frame->data[0])[i] = std::int16_t(std::lround(v * 32767));
      }
      frame->pts = nextSample;
      nextSample += n;
      std::string e = w.Send(w.audio, w.audioStream, frame);
      av_frame_free(&frame);
      if (!e.empty()) return e;
    }
  }
  // The encoder still holds frames for reordering. They must be written before the trailer, which
  // ends the file.
  if (std::string e = w.Send(w.video, w.videoStream, nullptr); !e.empty()) return e;
  if (w.audio != nullptr)
    if (std::string e = w.Send(w.audio, w.audioStream, nullptr); !e.empty()) return e;
  ret = av_write_trailer(w.format);
  return ret < 0 ? "trailer: " + Text(ret) : std::string();
}

MovieContent ReadMovie(const std::string& path) {
  MovieContent movie;
  AVFormatContext* format = nullptr;
  int ret = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    movie.error = Text(ret);
    return movie;
  }
  avformat_find_stream_info(format, nullptr);
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  for (unsigned k = 0; k < format->nb_streams; ++k)
    movie.audioStreams += format->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  // Gives null when there is no such stream or its decoder does not open: freeing the context also
  // clears the pointer that is returned.
  auto open = [&](int index) -> AVCodecContext* {
    if (index < 0) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, format->streams[index]->codecpar);
    c->pkt_timebase = format->streams[index]->time_base;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
  };
  AVCodecContext* video = open(v);
  AVCodecContext* audio = open(a);
  if (video == nullptr) {
    movie.error = "no video decoder";
    avformat_close_input(&format);
    return movie;
  }
  const AVRational videoBase = format->streams[v]->time_base;
  movie.timeBaseNum = videoBase.num;
  movie.timeBaseDen = videoBase.den;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::int64_t sample = 0;       // decoded samples so far
  std::int64_t firstSample = -1; // the time of the first, in samples
  std::int64_t quietSince = 0;   // samples of silence before the current one
  // Empties the video decoder, which hands frames out in presentation order although the packets
  // came in decoding order. The planes are read as 8-bit 4:2:0.
  auto takeVideo = [&] {
    while (avcodec_receive_frame(video, frame) == 0) {
      movie.times.push_back(frame->best_effort_timestamp);
      std::uint64_t hash = 1469598103934665603ull;
      double sum = 0;
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? frame->width : (frame->width + 1) / 2;
        const int h = p == 0 ? frame->height : (frame->height + 1) / 2;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::uint8_t byte = frame->data[p][y * frame->linesize[p] + x];
            // Each step depends on the bytes before it, so the same bytes in another order give
            // another hash. Only the visible width goes in, as the padding after a row is not part
            // of the picture.
            hash = (hash ^ byte) * 1099511628211ull;
            if (p == 0) sum += byte;
          }
      }
      movie.pictures.push_back(hash);
      if (sum / (double(frame->width) * frame->height) > FlashBrightness)
        movie.flashes.push_back(double(frame->best_effort_timestamp) * av_q2d(videoBase));
      av_frame_unref(frame);
    }
  };
  auto takeAudio = [&] {
    while (avcodec_receive_frame(audio, frame) == 0) {
      // Only the first frame's timestamp counts. Later positions come from counting decoded
      // samples, so a beep's time shows how much sound was really decoded before it.
      if (firstSample < 0)
        firstSample = frame->best_effort_timestamp != AV_NOPTS_VALUE
                          ? av_rescale_q(frame->best_effort_timestamp,
                                         format->streams[a]->time_base, {1, frame->sample_rate})
                          : 0;
      for (int i = 0; i < frame->nb_samples; ++i, ++sample) {
        // Only the first channel is heard. Packed formats step over the other channels, planar
        // ones do not; a format not handled here stays 0 and counts as silence.
        double x = 0;
        if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
          x = reinterpret_cast<const float*>(
              frame->data[0])[i * (frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels
                                                                      : 1)];
        else if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P)
          x = reinterpret_cast<const std::int16_t*>(frame->data[0])
                  [i * (frame->format == AV_SAMPLE_FMT_S16 ? frame->ch_layout.nb_channels : 1)] /
              32768.0;
        if (std::fabs(x) > 0.1) {
          // The sine passes through quiet samples twice a cycle, so a loud sample starts a new
          // beep only after more than half a second of quiet. Between two beeps there are 0.9
          // seconds, 43200 samples at 48 kHz against the 24000 needed.
          if (quietSince > frame->sample_rate / 2)
            movie.beeps.push_back(double(firstSample + sample) / frame->sample_rate);
          quietSince = 0;
        } else {
          ++quietSince;
        }
      }
      av_frame_unref(frame);
    }
  };
  quietSince = SampleRate; // the first beep counts
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == v && avcodec_send_packet(video, packet) >= 0) takeVideo();
    if (packet->stream_index == a && audio != nullptr && avcodec_send_packet(audio, packet) >= 0)
      takeAudio();
    av_packet_unref(packet);
  }
  // A null packet makes the decoder give up the frames it held back; without it the last pictures
  // would be missing from the lists.
  avcodec_send_packet(video, nullptr);
  takeVideo();
  if (audio != nullptr) {
    avcodec_send_packet(audio, nullptr);
    takeAudio();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
  avformat_close_input(&format);
  return movie;
}

} // namespace vodu::testing
