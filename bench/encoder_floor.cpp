/*
 * Writes a clip's brick mosaics to a raw planar file, and times how long libx264 takes to turn
 * such a file into an MP4, if wanted with a clip being decoded beside it. WriteRawFrames comes
 * first, since the raw file has no header and EncodeRaw must be told the mosaic size it hands
 * back. EncodeRaw's optional second thread runs DecodeEveryFrame, and two semaphores keep both
 * sides in step.
 */
#include "bench/encoder_floor.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <semaphore>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "engine/frame_step.h"
#include "media/footage_reader.h"
#include "mosaic/planar_painter.h"
#include "tests/support/footage_run.h"

namespace vodu::bench {

// Adds the user and system time of all the process's threads, so the codecs' worker threads count
// too. For example, 3 s + 1 s and 700000 us + 600000 us give 4 + 1.3 = 5.3.
double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// width and height go in as the size the brick count is worked out from and come out as the
// mosaic's size in pixels. Returns the number of frames written: 0, with both sizes unchanged,
// when the clip does not open, and the frames so far when one fails to render.
int WriteRawFrames(const std::string& clip, const std::string& raw, int& width, int& height) {
  media::Failure failure;
  auto reader = media::FootageReader::Open(clip, failure);
  if (!reader) return 0;
  mosaic::Renderer renderer(testing::Shades());
  engine::Reduction reduction;
  const engine::BrickCount bricks = engine::FootageBricks(width, height);
  width = bricks.wide * mosaic::BrickSize;
  height = bricks.high * mosaic::BrickSize;
  // One buffer is reused for every frame, with its planes end to end: at 1280 x 720, U starts at
  // byte 921600, V at 1152000, and the total is 1382400. EncodeRaw reads the planes back in this
  // order.
  std::vector<std::uint8_t> yuv(std::size_t(width) * height * 3 / 2);
  const mosaic::PlanarPicture picture{
      {yuv.data(), yuv.data() + width * height, yuv.data() + width * height * 5 / 4},
      {width, width / 2, width / 2}};
  std::ofstream out(raw, std::ios::binary);
  media::FootageFrame frame;
  int frames = 0;
  while (reader->Next(frame, [](const std::string&) {}) == media::ReadStep::Frame) {
    if (engine::CaptureAtBricks(frame.image, bricks, renderer, reduction) !=
        mosaic::RenderResult::Rendered)
      break;
    mosaic::PaintBricksPlanar(renderer.Grid(), bricks.wide, bricks.high, renderer.Tables(),
                              picture);
    out.write(reinterpret_cast<const char*>(yuv.data()), std::streamsize(yuv.size()));
    ++frames;
  }
  return frames;
}

// Decodes one video stream and drops the pictures, calling eachFrame, if set, once for each. The
// result tells only whether the decoder opened; an error further on still gives true.
bool DecodeEveryFrame(const std::string& clip, int threads,
                      const std::function<void()>& eachFrame) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  const int index = avformat_find_stream_info(format, nullptr) < 0
                        ? -1
                        : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* dec = index < 0 ? nullptr : avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The comma sets thread_count before avcodec_open2, which is when the codec takes it up.
  const bool opened = dec &&
                      avcodec_parameters_to_context(dec, format->streams[index]->codecpar) >= 0 &&
                      (dec->thread_count = threads, avcodec_open2(dec, codec, nullptr) >= 0);
  if (opened) {
    const auto receive = [&] {
      while (avcodec_receive_frame(dec, frame) == 0) {
        av_frame_unref(frame);
        if (eachFrame) eachFrame();
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) avcodec_send_packet(dec, packet);
      av_packet_unref(packet);
      receive();
    }
    // A null packet marks the end of the stream, so the decoder gives out the frames it still
    // holds back.
    avcodec_send_packet(dec, nullptr);
    receive();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  avformat_close_input(&format);
  return opened;
}

double EncodeRaw(const std::string& raw, const std::string& output, int width, int height, int rate,
                 const std::string& decodeBeside) {
  const Clock::time_point start = Clock::now();
  AVFormatContext* format = nullptr;
  avformat_alloc_output_context2(&format, nullptr, "mp4", output.c_str());
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 12800};
  enc->framerate = {rate, 1};
  enc->sample_aspect_ratio = {1, 1};
  enc->colorspace = AVCOL_SPC_BT709;
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_BT709;
  enc->color_range = AVCOL_RANGE_MPEG;
  enc->thread_count = 0;
  // MP4 keeps the codec's parameter sets in its header. With this flag avcodec_open2 puts them in
  // the context's extradata, so the stream's parameters are copied only after opening.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(enc->priv_data, "preset", "medium", 0);
  av_opt_set_double(enc->priv_data, "crf", 23, 0);
  if (avcodec_open2(enc, codec, nullptr) < 0) return -1;
  avcodec_parameters_from_context(stream->codecpar, enc);
  stream->time_base = enc->time_base;
  if (avio_open(&format->pb, output.c_str(), AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(format, nullptr) < 0)
    return -1;
  std::ifstream in(raw, std::ios::binary);
  // As many frames ahead as the converter's reader may decode before the encoder takes them.
  std::counting_semaphore<> paced(8), decoded(0);
  std::jthread decoder;
  // Each frame decoded before the encoder takes its own, at most paced's permits ahead; at the
  // clip's end, or on an error, the encoder goes on unpaced.
  if (!decodeBeside.empty())
    decoder = std::jthread([&] {
      // With 8 permits, the callback for the ninth frame blocks until the encoder has finished
      // with its first and released one.
      DecodeEveryFrame(decodeBeside, 0, [&] {
        paced.acquire();
        decoded.release();
      });
      decoded.release(1 << 20);
    });
  AVPacket* packet = av_packet_alloc();
  auto drain = [&](AVFrame* f) {
    avcodec_send_frame(enc, f);
    while (avcodec_receive_packet(enc, packet) == 0) {
      // Writing the header may have changed the stream's time base, so it can differ from the
      // encoder's.
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = 0;
      av_interleaved_write_frame(format, packet);
    }
  };
  for (std::int64_t k = 0;; ++k) {
    // A new frame each pass, as the encoder may still hold a reference to the earlier ones.
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    bool got = true;
    for (int p = 0; p < 3 && got; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      // Raw rows are packed, while linesize may include padding, so each row is read by itself. A
      // short read ends the encoding loop and drops the incomplete frame.
      for (int y = 0; y < h && got; ++y)
        got = bool(in.read(reinterpret_cast<char*>(frame->data[p] + y * frame->linesize[p]), w));
    }
    if (!got) {
      av_frame_free(&frame);
      break;
    }
    // Worked out from k each time, so truncation does not add up: at 30 frames per second the
    // times run 0, 426, 853, 1280.
    frame->pts = k * 12800 / rate;
    if (decoder.joinable()) decoded.acquire();
    drain(frame);
    paced.release();
    av_frame_free(&frame);
  }
  paced.release(1 << 20); // whatever the decoder still has, it drops without waiting
  // A null frame flushes the packets the encoder has delayed; they must be written before the
  // trailer.
  drain(nullptr);
  // The decoder first runs to the end of its clip, so any time it needs beyond the encoder is part
  // of the result.
  if (decoder.joinable()) decoder.join();
  av_write_trailer(format);
  av_packet_free(&packet);
  avcodec_free_context(&enc);
  avio_closep(&format->pb);
  avformat_free_context(format);
  // The converter's movie is synced to the device before it is renamed into place; so is this.
  const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) return -1;
  ::close(fd);
  return Since(start);
}

} // namespace vodu::bench
