#include "media/encoder_memory.h"

#include <algorithm>
#include <string_view>

#include "platform/processors.h"

namespace vodu::media {
namespace {

// Bytes for each pixel of a frame: the encoder with one thread, and each further thread; and
// what each further thread takes whatever the size.
struct PixelBytes {
  const char* preset;
  double first;
  double perThread;
  std::uint64_t threadBytes = 0;
};

// Measured with FFmpeg's command line encoding 100 frames (VP9: 40) of its testsrc2 pattern to
// nothing, with the settings footage_writer uses (bench/encoder_memory.sh: the peak of a memory
// control group, less the 20 MiB the command takes without encoding), at 1920 x 1072 on 1, 2,
// 4, 8 and 16 threads and at 960 x 544 on 1 and 16. libx264's figures scale with the pixels
// (at 3840 x 2160 on 16 threads medium takes 2.4 GiB, 0.7 of what this table says); libvpx-vp9
// takes about 170 bytes a pixel and 6.3 MiB for each thread at either size.
constexpr PixelBytes X264[] =
    {
        {"ultrafast", 16, 6.6}, {"superfast", 53, 12.1}, {"veryfast", 77, 12.2},
        {"faster", 110, 12.2},  {"fast", 144, 12.1},     {"medium", 178, 13.0},
        {"slow", 217, 13.1},    {"slower", 270, 13.2},   {"veryslow", 367, 15.5},
        {"placebo", 601, 54.0}, // its second thread alone takes 240 MiB more at 1920 x 1072
};
constexpr PixelBytes Vp9 = {"", 170, 0, std::uint64_t(7) << 20};

constexpr std::uint64_t FixedBytes = std::uint64_t(16) << 20; // tables and buffers of any size
constexpr double Margin = 1.15; // over the measured figures: other content, other libraries

// As libx264 and libvpx count them for their automatic threads.
int Processors() { return platform::UsableProcessors(); }

bool IsVp9(const VideoSettings& settings) {
  return std::string_view(settings.videoCodec) == "libvpx-vp9";
}

} // namespace

int DefaultEncoderThreads(const VideoSettings& settings) {
  if (IsVp9(settings)) return std::min(Processors(), 16);
  return Processors() * 3 / 2;
}

std::uint64_t EncoderBytes(const VideoSettings& settings, int threads) {
  const PixelBytes* figures = IsVp9(settings) ? &Vp9 : nullptr;
  for (const PixelBytes& row : X264)
    if (settings.preset == row.preset && !IsVp9(settings)) figures = &row;
  if (figures == nullptr) return 0;
  if (threads <= 0) threads = DefaultEncoderThreads(settings);
  const double pixels = double(std::max(settings.width, 0)) * double(std::max(settings.height, 0));
  const double perPixel = figures->first + figures->perThread * double(threads - 1);
  return FixedBytes + std::uint64_t(pixels * perPixel * Margin) +
         figures->threadBytes * std::uint64_t(threads - 1);
}

} // namespace vodu::media
