#include "bench/encoder_floor.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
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

double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int WriteRawFrames(const std::string& clip, const std::string& raw, int& width, int& height) {
  media::Failure failure;
  auto reader = media::FootageReader::Open(clip, failure);
  if (!reader) return 0;
  mosaic::Renderer renderer(testing::Shades());
  engine::Reduction reduction;
  const engine::BrickCount bricks = engine::FootageBricks(width, height);
  width = bricks.wide * mosaic::BrickSize;
  height = bricks.high * mosaic::BrickSize;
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

double EncodeRaw(const std::string& raw, const std::string& output, int width, int height,
                 int rate) {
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
  AVPacket* packet = av_packet_alloc();
  auto drain = [&](AVFrame* f) {
    avcodec_send_frame(enc, f);
    while (avcodec_receive_packet(enc, packet) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = 0;
      av_interleaved_write_frame(format, packet);
    }
  };
  for (std::int64_t k = 0;; ++k) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    bool got = true;
    for (int p = 0; p < 3 && got; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      for (int y = 0; y < h && got; ++y)
        got = bool(in.read(reinterpret_cast<char*>(frame->data[p] + y * frame->linesize[p]), w));
    }
    if (!got) {
      av_frame_free(&frame);
      break;
    }
    frame->pts = k * 12800 / rate;
    drain(frame);
    av_frame_free(&frame);
  }
  drain(nullptr);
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
