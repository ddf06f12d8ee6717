/*
 * Makes test clips with FFmpeg's libraries and reads back facts about movies without playing them.
 * Both clip writers take the same path: the encoders are created, configured and opened, the
 * header is written, pictures and a 440 Hz sine are encoded in step, and the encoders are flushed
 * before the trailer. The pictures are either computed pixel by pixel or pulled from a filter
 * graph. The writers return an empty string on success and otherwise say which step failed; the
 * readers that return a list or an image leave it empty when the file does not open.
 */
#include "tests/support/clip_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vodu::testing {
namespace {

std::string Text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Closes the file before freeing the format context that points to it, also on an early return.
// Both clip writers declare it ahead of their encoders, so it is destroyed after them.
struct Output {
  AVFormatContext* format = nullptr;
  ~Output() {
    if (format != nullptr && format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};

// Owns the codec context; the stream belongs to the format context. The hole is empty by default,
// since no time is both at least 0 and below 0, so nothing is dropped unless a hole is set.
struct Encoder {
  AVCodecContext* context = nullptr;
  AVStream* stream = nullptr;
  std::int64_t holeFrom = 0; // packets whose pts (the encoder's time base) is in [holeFrom,
  std::int64_t holeTo = 0;   // holeTo) are not written
  ~Encoder() { avcodec_free_context(&context); }
};

// Sends one frame and writes the packets that are ready, possibly none. A null frame flushes the
// encoder, after which it takes no more frames. The packet is local, so each way out of the loop
// has to free it.
std::string Drain(Encoder& encoder, AVFormatContext* format, const AVFrame* frame) {
  int ret = avcodec_send_frame(encoder.context, frame);
  if (ret < 0) return "send_frame: " + Text(ret);
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    ret = avcodec_receive_packet(encoder.context, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      av_packet_free(&packet);
      return "receive_packet: " + Text(ret);
    }
    // The encoder has already consumed these samples; only the packet is left out. The packets
    // after it keep their times, so the file has a real gap and the later sound does not move
    // forward.
    if (packet->pts >= encoder.holeFrom && packet->pts < encoder.holeTo) {
      av_packet_unref(packet);
      continue;
    }
    // A frame lasts one period: without it the last frame has no length, and mp4's edit list
    // then cuts it off.
    if (packet->duration == 0 && encoder.context->codec_type == AVMEDIA_TYPE_VIDEO)
      packet->duration =
          av_rescale_q(1, av_inv_q(encoder.context->framerate), encoder.context->time_base);
    // From the encoder's time base to the one the muxer settled on when it wrote the header. The
    // hole above is compared before this step because its limits are in the encoder's units.
    av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
    packet->stream_index = encoder.stream->index;
    ret = av_interleaved_write_frame(format, packet);
    if (ret < 0) {
      av_packet_free(&packet);
      return "write: " + Text(ret);
    }
  }
  av_packet_free(&packet);
  return {};
}

// First half of opening an encoder: the caller fills in the context's fields before FinishOpen, as
// they have to be set by then. The stream's index follows the order of these calls, so video comes
// before sound in clips that have both.
std::string OpenEncoder(Encoder& encoder, AVFormatContext* format, const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return std::string("no encoder ") + name;
  encoder.stream = avformat_new_stream(format, nullptr);
  encoder.context = avcodec_alloc_context3(codec);
  return {};
}

// Second half of opening an encoder. The options may be null; entries the encoder used are taken
// out of the dictionary, and the caller frees the rest whether this fails or not.
std::string FinishOpen(Encoder& encoder, AVFormatContext* format, AVDictionary** options) {
  if (format->oformat->flags & AVFMT_GLOBALHEADER)
    encoder.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int ret = avcodec_open2(encoder.context, encoder.context->codec, options);
  if (ret < 0) return "open encoder: " + Text(ret);
  // Copied only after opening, when the encoder has produced the headers that the container may
  // need to store.
  avcodec_parameters_from_context(encoder.stream->codecpar, encoder.context);
  encoder.stream->time_base = encoder.context->time_base;
  encoder.stream->sample_aspect_ratio = encoder.context->sample_aspect_ratio;
  return {};
}

std::string SetUpAudio(Encoder& audio, AVFormatContext* format, const char* codec, int sampleRate,
                       int channels) {
  if (std::string e = OpenEncoder(audio, format, codec); !e.empty()) return e;
  AVCodecContext& c = *audio.context;
  c.sample_rate = sampleRate;
  av_channel_layout_default(&c.ch_layout, channels);
  // The first format the encoder lists. WriteSine fills float and 16-bit samples, planar or
  // packed, and reports an error for others.
  c.sample_fmt = c.codec->sample_fmts[0];
  c.bit_rate = 96000;
  // One tick is one sample, so frame times and the limits of the hole are plain sample counts.
  c.time_base = {1, sampleRate};
  return FinishOpen(audio, format, nullptr);
}

// Writes samples of the sine from sample `from` up to `to` in the encoder's frame size.
std::string WriteSine(Encoder& audio, AVFormatContext* format, std::int64_t& next,
                      std::int64_t to) {
  AVCodecContext& c = *audio.context;
  const int frameSize = c.frame_size > 0 ? c.frame_size : 1024;
  // The caller keeps the position between calls. It is advanced here, so a call whose end has
  // already been reached writes nothing.
  while (next < to) {
    const int n = int(std::min<std::int64_t>(frameSize, to - next));
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = n;
    frame->format = c.sample_fmt;
    frame->sample_rate = c.sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c.ch_layout);
    av_frame_get_buffer(frame, 0);
    const bool planar = av_sample_fmt_is_planar(c.sample_fmt);
    const int channels = c.ch_layout.nb_channels;
    for (int i = 0; i < n; ++i) {
      // The angle comes from the sample's number in the whole clip, not in the block, so the wave
      // runs on without a jump from one block or call to the next.
      const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(next + i) / c.sample_rate);
      for (int ch = 0; ch < channels; ++ch) {
        // Planar sound has one plane per channel, indexed by sample; packed sound has a single
        // plane with the channels side by side. In packed stereo, sample 5 of channel 1 is at 11.
        const int at = planar ? i : i * channels + ch;
        std::uint8_t* plane = frame->extended_data[planar ? ch : 0];
        switch (c.sample_fmt) {
        case AV_SAMPLE_FMT_FLTP:
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = float(v); break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<std::int16_t*>(plane)[at] = std::int16_t(std::lround(v * 32767));
          break;
        default: av_frame_free(&frame); return "unexpected sample format";
        }
      }
    }
    frame->pts = next;
    next += n;
    std::string e = Drain(audio, format, frame);
    av_frame_free(&frame);
    if (!e.empty()) return e;
  }
  return {};
}

// What each encoder is fed: lossless RGB for FFV1 and PNG, 8-bit RGB for GIF, full-range 4:2:0
// for JPEG, 4:2:0 otherwise.
AVPixelFormat PixelFormatFor(const std::string& codec) {
  if (codec == "ffv1") return AV_PIX_FMT_BGR0;
  if (codec == "mjpeg") return AV_PIX_FMT_YUVJ420P;
  if (codec == "png" || codec == "apng") return AV_PIX_FMT_RGB24;
  // One byte per pixel, with 3 bits each for red and green and 2 for blue, so colours come back
  // only roughly.
  if (codec == "gif") return AV_PIX_FMT_RGB8;
  return AV_PIX_FMT_YUV420P;
}

} // namespace

// A colour that can be computed again from the frame and quadrant numbers when a picture is
// checked. Each part lies between 20 and 235. Frame 0, quadrant 0 gives red 20, green 110 and blue
// 65, packed with red in the low byte as 0x416E14. As 37 and 216 share no factor, a quadrant's red
// repeats only after 216 frames.
platform::ColourValue QuadrantColour(int frame, int quadrant) {
  const int r = 20 + (frame * 37 + quadrant * 61) % 216;
  const int g = 20 + (frame * 53 + quadrant * 29 + 90) % 216;
  const int b = 20 + (frame * 71 + quadrant * 17 + 45) % 216;
  return platform::ColourValue(r) | platform::ColourValue(g) << 8 | platform::ColourValue(b) << 16;
}

// Writes the clip the plan describes, with video, sound or both; a null codec name leaves that
// stream out. Streams and their side data have to be complete before the header is written, and
// after it pictures and sound alternate frame by frame.
std::string WriteClip(const std::string& path, const ClipPlan& plan) {
  av_log_set_level(AV_LOG_ERROR);
  Output out;
  int ret = avformat_alloc_output_context2(&out.format, nullptr, plan.format, path.c_str());
  if (ret < 0) return "output: " + Text(ret);
  Encoder video, audio;
  const AVRational rate{plan.rateNum, plan.rateDen};
  AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
  if (plan.videoCodec != nullptr) {
    if (std::string e = OpenEncoder(video, out.format, plan.videoCodec); !e.empty()) return e;
    AVCodecContext& c = *video.context;
    c.width = plan.width;
    c.height = plan.height;
    c.sample_aspect_ratio = {plan.pixelAspectNum, plan.pixelAspectDen};
    // One tick is one frame, so a frame's time is its number. For a rate of 30000/1001 the base is
    // 1001/30000.
    c.time_base = av_inv_q(rate);
    c.framerate = rate;
    c.gop_size = 3; // a key frame every third, so that a cut-off clip still decodes in part
    pixelFormat = PixelFormatFor(plan.videoCodec);
    c.pix_fmt = pixelFormat;
    AVDictionary* options = nullptr;
    // A quantiser of 0 makes libx264 lossless: the planes come back as they went in, and only the
    // conversion to 4:2:0 changes the colours.
    if (std::string(plan.videoCodec) == "libx264") {
      av_dict_set(&options, "preset", "ultrafast", 0);
      av_dict_set(&options, "qp", "0", 0);
    } else if (std::string(plan.videoCodec) == "ffv1") {
      // Version 3 checks every slice against its CRC, so damage is found, not decoded.
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "slicecrc", "1", 0);
    }
    std::string e = FinishOpen(video, out.format, &options);
    // Freed before the error is looked at, so the failing path releases it too.
    av_dict_free(&options);
    if (!e.empty()) return e;
    if (plan.turn != 0 || plan.mirror) {
      // The stream owns this memory. It has to be attached before the header, where the container
      // stores the orientation.
      std::uint8_t* matrix = av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX,
                                                     9 * sizeof(std::int32_t));
      if (matrix == nullptr) return "no display matrix";
      // A matrix that turns the frames clockwise by plan.turn when they are shown; FFmpeg reads
      // it back as a counterclockwise rotation of -plan.turn. The mirror negates the shown x.
      av_display_rotation_set(reinterpret_cast<std::int32_t*>(matrix), plan.turn);
      av_display_matrix_flip(reinterpret_cast<std::int32_t*>(matrix), plan.mirror ? 1 : 0, 0);
    }
  }
  if (plan.audioCodec != nullptr) {
    if (std::string e =
            SetUpAudio(audio, out.format, plan.audioCodec, plan.sampleRate, plan.channels);
        !e.empty())
      return e;
    // Seconds become samples, the units of the sound's packet times. A hole from 1 s lasting 0.5 s
    // at 48000 Hz drops packets starting in 48000 up to, but not including, 72000.
    audio.holeFrom = std::llround(plan.soundHoleFrom * plan.sampleRate);
    audio.holeTo = audio.holeFrom + std::llround(plan.soundHoleSeconds * plan.sampleRate);
  }
  ret = avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return "open: " + Text(ret);
  ret = avformat_write_header(out.format, nullptr);
  if (ret < 0) return "header: " + Text(ret);

  // The length of the pictures in samples, also when the clip has sound only. The product is
  // 64-bit from its first factor: 300 frames at 30000/1001 with 48000 Hz pass through 14414400000
  // before the division gives 480480.
  const std::int64_t totalSamples =
      std::int64_t(plan.frames) * plan.sampleRate * plan.rateDen / plan.rateNum;
  std::int64_t samples = 0;
  SwsContext* scaler = nullptr;
  // Both sides have the same size, so this converts only the pixel format.
  if (plan.videoCodec != nullptr)
    scaler = sws_getContext(plan.width, plan.height, AV_PIX_FMT_BGRA, plan.width, plan.height,
                            pixelFormat, SWS_POINT, nullptr, nullptr, nullptr);
  // Without a video codec this loop does not run, and the sound is written in one go after it.
  for (int k = 0; plan.videoCodec != nullptr && k < plan.frames; ++k) {
    std::vector<std::uint8_t> bgra(std::size_t(plan.width) * plan.height * 4);
    for (int y = 0; y < plan.height; ++y)
      for (int x = 0; x < plan.width; ++x) {
        // Quadrants are numbered 0 and 1 along the top and 2 and 3 along the bottom, left to
        // right.
        const int q = (y >= plan.height / 2 ? 2 : 0) + (x >= plan.width / 2 ? 1 : 0);
        // The plan's own function wins over the quadrants. Otherwise a colour cycle makes pictures
        // recur: with a cycle of 4, frame 5 looks like frame 1.
        const platform::ColourValue c =
            plan.pixel ? plan.pixel(k, x, y)
                       : QuadrantColour(plan.colourCycle > 0 ? k % plan.colourCycle : k, q);
        std::uint8_t* p = &bgra[(std::size_t(y) * plan.width + x) * 4];
        // The colour value has red in its low byte while the scaler's input starts with blue, so
        // the bytes are placed one by one.
        p[0] = std::uint8_t(platform::Blue(c));
        p[1] = std::uint8_t(platform::Green(c));
        p[2] = std::uint8_t(platform::Red(c));
        p[3] = 255;
      }
    AVFrame* frame = av_frame_alloc();
    frame->format = pixelFormat;
    frame->width = plan.width;
    frame->height = plan.height;
    av_frame_get_buffer(frame, 0);
    const std::uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int pitches[4] = {plan.width * 4, 0, 0, 0};
    sws_scale(scaler, planes, pitches, 0, plan.height, frame->data, frame->linesize);
    frame->pts = k;
    // Leaves a gap in the picture times without dropping a frame: 2 s late at 25 frames per second
    // moves frame 10 to time 60. The sound is not moved. A start of 0 means no gap.
    if (plan.lateFrom > 0 && k >= plan.lateFrom)
      frame->pts += std::llround(plan.lateSeconds * plan.rateNum / plan.rateDen);
    std::string e = Drain(video, out.format, frame);
    av_frame_free(&frame);
    // Sound is written up to the end of this picture's share, which keeps the two streams close
    // together in the file. For the last frame the share is exactly the total.
    if (e.empty() && audio.context != nullptr)
      e = WriteSine(audio, out.format, samples, totalSamples * (k + 1) / plan.frames);
    // The scaler has no owner that frees it, unlike the output and the encoders, so it is released
    // by hand before returning.
    if (!e.empty()) {
      sws_freeContext(scaler);
      return e;
    }
  }
  sws_freeContext(scaler);
  // With pictures, the sine has already reached its end and the first call does nothing; for a
  // clip of sound only, it writes the whole of it. Then both encoders give up what they still
  // hold.
  if (audio.context != nullptr) {
    if (std::string e = WriteSine(audio, out.format, samples, totalSamples); !e.empty()) return e;
    if (std::string e = Drain(audio, out.format, nullptr); !e.empty()) return e;
  }
  if (video.context != nullptr)
    if (std::string e = Drain(video, out.format, nullptr); !e.empty()) return e;
  ret = av_write_trailer(out.format);
  return ret < 0 ? "trailer: " + Text(ret) : std::string();
}

// Adds the bytes of one file to the end of another, creating the target if it is absent. An empty
// source counts as a failure, because the stream operator sets the fail bit when it copies
// nothing.
std::string AppendFile(const std::string& to, const std::string& from) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  out << in.rdbuf();
  return in && out ? "" : "appending " + from + " failed";
}

// The size and rate go both into the filter's description and to the encoder, and the two have to
// agree.
std::string WriteTestPattern(const std::string& path, int width, int height, int rate,
                             int seconds) {
  char source[160];
  std::snprintf(source, sizeof source, "testsrc2=size=%dx%d:rate=%d:duration=%d", width, height,
                rate, seconds);
  return WriteSourceClip(path, source, width, height, rate);
}

// Encodes what a libavfilter source description produces, with a stereo sine of matching length.
// The source has to deliver frames of the given size and rate, and has to end by itself, for
// instance through a duration: the loop below runs until the sink has no more frames.
std::string WriteSourceClip(const std::string& path, const std::string& source, int width,
                            int height, int rate) {
  av_log_set_level(AV_LOG_ERROR);
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* sink = nullptr;
  // The encoder is set up for 4:2:0, so the graph converts whatever the source makes.
  const std::string description = source + ",format=yuv420p";
  // Names the end that the parsed chain is still missing: its open output is joined to pad 0 of
  // the sink. Nothing feeds the chain from outside, so the other list is empty.
  AVFilterInOut* in = avfilter_inout_alloc();
  avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                               graph);
  in->name = av_strdup("out");
  in->filter_ctx = sink;
  in->pad_idx = 0;
  in->next = nullptr;
  AVFilterInOut* none = nullptr;
  int ret = avfilter_graph_parse_ptr(graph, description.c_str(), &in, &none, nullptr);
  avfilter_inout_free(&in);
  if (ret >= 0) ret = avfilter_graph_config(graph, nullptr);
  if (ret < 0) {
    avfilter_graph_free(&graph);
    return source + ": " + Text(ret);
  }
  Output out;
  avformat_alloc_output_context2(&out.format, nullptr, "mp4", path.c_str());
  Encoder video, audio;
  std::string e = OpenEncoder(video, out.format, "libx264");
  // From here on each step runs only while there is no error, instead of returning at once. That
  // way the frame and the graph, which have no owning object, are freed at one place below.
  if (e.empty()) {
    AVCodecContext& c = *video.context;
    c.width = width;
    c.height = height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, rate};
    c.framerate = {rate, 1};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "12", 0);
    e = FinishOpen(video, out.format, &options);
    av_dict_free(&options);
  }
  if (e.empty()) e = SetUpAudio(audio, out.format, "aac", 48000, 2);
  if (e.empty() && (ret = avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    e = "open: " + Text(ret);
  if (e.empty() && (ret = avformat_write_header(out.format, nullptr)) < 0)
    e = "header: " + Text(ret);
  std::int64_t samples = 0;
  AVFrame* frame = av_frame_alloc();
  while (e.empty() && av_buffersink_get_frame(sink, frame) >= 0) {
    // Clears a picture type that may come with the filter's frame, since the encoder would take it
    // as a demand for that type.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    e = Drain(video, out.format, frame);
    // Worked out before the unref, which resets the frame's time. The time is taken as a frame
    // number: at 25 frames per second, frame 0 calls for sound up to sample 1920.
    const std::int64_t end = (frame->pts + 1) * 48000 / rate;
    av_frame_unref(frame);
    if (e.empty()) e = WriteSine(audio, out.format, samples, end);
  }
  av_frame_free(&frame);
  avfilter_graph_free(&graph);
  // The flushes come after the last frame and before the trailer; what the encoders still held
  // would otherwise be missing.
  if (e.empty()) e = Drain(audio, out.format, nullptr);
  if (e.empty()) e = Drain(video, out.format, nullptr);
  if (e.empty() && (ret = av_write_trailer(out.format)) < 0) e = "trailer: " + Text(ret);
  return e;
}

// Where each video packet lies in the file, in bytes, in the order the demuxer delivers them.
// Packets without a known position are left out, and a file without video gives an empty list.
std::vector<PacketSpan> VideoPackets(const std::string& path) {
  std::vector<PacketSpan> spans;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return spans;
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == v && packet->pos >= 0) spans.push_back({packet->pos, packet->size});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return spans;
}

// Collects stream parameters and counts packets without decoding. The whole file is read, because
// the sound's length, and in some containers the picture's, comes from adding up its packets. A
// file that does not open gives only the error.
ClipFacts ProbeClip(const std::string& path) {
  ClipFacts facts;
  AVFormatContext* format = nullptr;
  int ret = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    facts.error = Text(ret);
    return facts;
  }
  avformat_find_stream_info(format, nullptr);
  // The demuxer's name, which can be a list of names separated by commas where one demuxer handles
  // several formats, as for mp4 and mov.
  facts.format = format->iformat->name;
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v >= 0) {
    const AVStream* s = format->streams[v];
    facts.videoCodec = avcodec_get_name(s->codecpar->codec_id);
    facts.width = s->codecpar->width;
    facts.height = s->codecpar->height;
    facts.frameRate = av_q2d(s->avg_frame_rate);
  }
  if (a >= 0) {
    const AVCodecParameters& audio = *format->streams[a]->codecpar;
    facts.audioCodec = avcodec_get_name(audio.codec_id);
    facts.sampleRate = audio.sample_rate;
    facts.channels = audio.ch_layout.nb_channels;
  }
  AVPacket* packet = av_packet_alloc();
  // Start and end begin at the opposite extremes, so the first timed packet replaces both. If
  // there is none, the end stays below the start, and that comparison further down leaves the
  // length unset.
  std::int64_t audioTicks = 0, firstVideo = INT64_MAX, endVideo = INT64_MIN;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == v) {
      ++facts.videoPackets;
      if (packet->pts != AV_NOPTS_VALUE) {
        firstVideo = std::min(firstVideo, packet->pts);
        // With B-frames the packets do not come in the order of their times, so the last packet
        // read need not be the one that ends last.
        endVideo = std::max(endVideo, packet->pts + packet->duration);
      }
    } else if (packet->stream_index == a) {
      audioTicks += packet->duration;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // mp4 and mov keep the track's length (their demuxer gives packets no duration); the others
  // tell it through the packets' times and durations.
  if (v >= 0 && format->streams[v]->duration != AV_NOPTS_VALUE)
    facts.videoSeconds =
        double(format->streams[v]->duration) * av_q2d(format->streams[v]->time_base);
  else if (v >= 0 && endVideo > firstVideo)
    facts.videoSeconds = double(endVideo - firstVideo) * av_q2d(format->streams[v]->time_base);
  // The sum of the packets' durations, not the distance from the first packet to the last.
  if (a >= 0) facts.audioSeconds = double(audioTicks) * av_q2d(format->streams[a]->time_base);
  avformat_close_input(&format);
  return facts;
}

// Presentation times in seconds, listed in file order: with B-frames they are not ascending.
// Packets without a time are skipped.
std::vector<double> VideoPacketTimes(const std::string& path) {
  std::vector<double> times;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return times;
  avformat_find_stream_info(format, nullptr);
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (v >= 0 && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == v && packet->pts != AV_NOPTS_VALUE)
      times.push_back(double(packet->pts) * av_q2d(format->streams[v]->time_base));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return times;
}

std::string RealFootage(const std::string& name) {
  return std::string(VODU_REAL_FOOTAGE) + "/" + name;
}

// Decodes just far enough to get one picture and returns it as 32-bit BGRA at its coded size. A
// display matrix or a pixel aspect in the file is not applied. An image without content means that
// some step failed.
platform::Image FirstFrameAsStored(const std::string& path) {
  platform::Image image;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return image;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int v = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  // Stays null without a video stream; the decoding below is skipped then, and the frees at the
  // end accept it.
  AVCodecContext* decoder = v >= 0 ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool decoded = false;
  if (decoder != nullptr &&
      avcodec_parameters_to_context(decoder, format->streams[v]->codecpar) >= 0 &&
      avcodec_open2(decoder, codec, nullptr) >= 0) {
    // A decoder may take several packets before it gives a picture, so packets are fed until the
    // first one comes out.
    while (!decoded && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == v && avcodec_send_packet(decoder, packet) >= 0)
        decoded = avcodec_receive_frame(decoder, frame) == 0;
      av_packet_unref(packet);
    }
    // In a very short file the decoder can still be holding its only picture when the packets run
    // out; the null packet makes it let go.
    if (!decoded && avcodec_send_packet(decoder, nullptr) >= 0)
      decoded = avcodec_receive_frame(decoder, frame) == 0;
  }
  // The converter writes past the end of its rows: into a padded frame of the libraries' own.
  AVFrame* bgra = av_frame_alloc();
  bgra->format = AV_PIX_FMT_BGRA;
  bgra->width = frame->width;
  bgra->height = frame->height;
  if (decoded && av_frame_get_buffer(bgra, 0) >= 0 &&
      image.Create(frame->width, frame->height, 32, platform::InitialPixels::Zero)) {
    SwsContext* scaler =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler != nullptr && sws_scale(scaler, frame->data, frame->linesize, 0, frame->height,
                                       bgra->data, bgra->linesize) > 0) {
      // Copied row by row, because the padded frame's rows can be longer than the picture's.
      for (int y = 0; y < frame->height; ++y)
        std::memcpy(image.Row(y), bgra->data[0] + std::ptrdiff_t(y) * bgra->linesize[0],
                    std::size_t(frame->width) * 4);
    } else {
      // Drops the zeroed image created above, so that a failed conversion is not mistaken for a
      // black picture.
      image = platform::Image();
    }
    sws_freeContext(scaler);
  }
  av_frame_free(&bgra);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return image;
}

} // namespace vodu::testing
