// Footage to H.264 against the encoder alone. A 10-second 1280 x 720 clip at 25 frames a second
// (the libraries' testsrc2 pattern with a sine track, written once as high-quality H.264) is
// converted at the default brick count (80 x 45 bricks, a 1280 x 720 mosaic) with --crf 23
// --preset medium on every core. The floor is the same libx264 settings encoding the converter's
// own output frames, made beforehand and read raw (4:2:0) from a file, into an mp4 of their own:
// what the movie would cost if decoding, reducing, rendering and colour conversion took no time.
// Rounds alternate conversion and floor, so both see the same machine; the ratio of each round
// and the median are printed. Goal: at most 1.15.
//
//   build/bench/footage_bench [rounds [jobs]]   # default 3 rounds, all cores; 2 s a pass
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "convert/conversion.h"
#include "engine/frame_step.h"
#include "media/footage_reader.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vodu;
using Clock = std::chrono::steady_clock;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int Rate = 25;
constexpr int Seconds = 10;

// Processor seconds (user and system, all threads) the process has used so far.
double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The converter's frames, rendered as it renders them and converted to 4:2:0 YUV as its
// packer does, one after another into raw.
int WriteRawFrames(const std::string& clip, const std::string& raw) {
  media::Failure failure;
  auto reader = media::FootageReader::Open(clip, failure);
  if (!reader) return 0;
  mosaic::Renderer renderer(testing::Shades());
  engine::Reduction reduction;
  platform::Image mosaic;
  const engine::BrickCount bricks = engine::FootageBricks(Width, Height);
  SwsContext* sws = sws_getContext(Width, Height, AV_PIX_FMT_BGRA, Width, Height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> yuv(std::size_t(Width) * Height * 3 / 2);
  std::ofstream out(raw, std::ios::binary);
  media::FootageFrame frame;
  int frames = 0;
  while (reader->Next(frame, [](const std::string&) {}) == media::ReadStep::Frame) {
    if (engine::RenderAtBricks(frame.image, bricks, renderer, reduction, mosaic) !=
        mosaic::RenderResult::Rendered)
      break;
    std::uint8_t* planes[4] = {yuv.data(), yuv.data() + Width * Height,
                               yuv.data() + Width * Height * 5 / 4, nullptr};
    int pitches[4] = {Width, Width / 2, Width / 2, 0};
    const std::uint8_t* in[4] = {mosaic.Pixels(), nullptr, nullptr, nullptr};
    const int inPitch[4] = {int(mosaic.Pitch()), 0, 0, 0};
    sws_scale(sws, in, inPitch, 0, Height, planes, pitches);
    out.write(reinterpret_cast<const char*>(yuv.data()), std::streamsize(yuv.size()));
    ++frames;
  }
  sws_freeContext(sws);
  return frames;
}

// The floor: raw frames read from the file, encoded by libx264 as the converter sets it up,
// muxed into an mp4. Returns the seconds taken, or a negative number on failure.
double EncodeRaw(const std::string& raw, const std::string& output) {
  const Clock::time_point start = Clock::now();
  AVFormatContext* format = nullptr;
  avformat_alloc_output_context2(&format, nullptr, "mp4", output.c_str());
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = Width;
  enc->height = Height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 12800};
  enc->framerate = {Rate, 1};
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
    frame->width = Width;
    frame->height = Height;
    av_frame_get_buffer(frame, 0);
    bool got = true;
    for (int p = 0; p < 3 && got; ++p) {
      const int w = p == 0 ? Width : Width / 2, h = p == 0 ? Height : Height / 2;
      for (int y = 0; y < h && got; ++y)
        got = bool(in.read(reinterpret_cast<char*>(frame->data[p] + y * frame->linesize[p]), w));
    }
    if (!got) {
      av_frame_free(&frame);
      break;
    }
    frame->pts = k * 12800 / Rate;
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

double Convert(const std::string& clip, const std::string& output, int jobs) {
  convert::Job job;
  job.input = clip;
  job.output = output;
  job.outputKind = convert::OutputKind::Video;
  job.jobs = jobs;
  testing::RecordingObserver observer;
  const Clock::time_point start = Clock::now();
  const convert::ConvertSummary summary = convert::Convert(job, testing::Shades(), observer);
  const double seconds = Since(start);
  if (!summary.fatalReason.empty()) {
    std::fprintf(stderr, "conversion failed: %s\n", summary.fatalReason.c_str());
    return -1;
  }
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2]))
                            : int(std::max(1u, std::thread::hardware_concurrency()));
  testing::TempFolder folder;
  const std::string clip = folder / "testsrc2.mp4";
  std::printf("making a %d-second %d x %d clip at %d frames/s ...\n", Seconds, Width, Height, Rate);
  if (std::string e = testing::WriteTestPattern(clip, Width, Height, Rate, Seconds); !e.empty()) {
    std::fprintf(stderr, "clip: %s\n", e.c_str());
    return 1;
  }
  const int frames = WriteRawFrames(clip, folder / "mosaics.yuv");
  std::printf("%d mosaic frames written raw (%.0f MB)\n", frames,
              double(std::filesystem::file_size(folder / "mosaics.yuv")) / 1e6);
  std::vector<double> ratios, converts, floors;
  std::printf("%-6s %12s %12s %8s %10s %12s %12s\n", "round", "convert (s)", "floor (s)", "ratio",
              "cpu ratio", "cores conv", "cores floor");
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = ProcessorSeconds();
    const double converted = Convert(clip, folder / "converted.mp4", jobs);
    const double cpu1 = ProcessorSeconds();
    const double floor = EncodeRaw(folder / "mosaics.yuv", folder / "floor.mp4");
    const double cpu2 = ProcessorSeconds();
    if (converted < 0 || floor < 0) return 1;
    ratios.push_back(converted / floor);
    converts.push_back(converted);
    floors.push_back(floor);
    std::printf("%-6d %12.3f %12.3f %8.3f %10.3f %12.1f %12.1f\n", r + 1, converted, floor,
                converted / floor, (cpu1 - cpu0) / (cpu2 - cpu1), (cpu1 - cpu0) / converted,
                (cpu2 - cpu1) / floor);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d frames; median convert %.3f s (%.1f frames/s), median floor %.3f s\n", frames,
              median(converts), frames / median(converts), median(floors));
  std::printf("median ratio %.3f, ratio of medians %.3f (goal: at most 1.15)\n", median(ratios),
              median(converts) / median(floors));
  return 0;
}
