// Writes the footage fuzzer's seeds into FOLDER: tiny clips in each container and codec the
// converter meets (Matroska with FFV1 and AAC, MP4 with H.264, an animated GIF and PNG, a still
// PNG and WebP), odd sizes among them, one marked to be turned, and two cut short. Each is a few
// kilobytes, so that the fuzzer reaches the decoders quickly.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/clip_fixture.h"

namespace {

struct Seed {
  const char* name;
  const char* format;
  const char* video;
  const char* audio;
  int width;
  int height;
  int frames;
  double keep; // the part of the file kept, 1 for all of it
  int turn;    // degrees clockwise the frames are marked to be turned when shown
};

constexpr Seed Seeds[] = {
    {"ffv1_aac.mkv", "matroska", "ffv1", "aac", 16, 12, 3, 1, 0},
    {"ffv1_odd.mkv", "matroska", "ffv1", nullptr, 17, 9, 2, 1, 0},
    {"png_strip.mkv", "matroska", "png", nullptr, 1, 40, 2, 1, 0},
    {"h264.mp4", "mp4", "libx264", nullptr, 16, 16, 3, 1, 0},
    {"h264_pcm.mkv", "matroska", "libx264", "pcm_s16le", 32, 18, 2, 1, 0},
    {"h264_cut.mkv", "matroska", "libx264", nullptr, 16, 16, 4, 0.6, 0},
    {"anim.gif", "gif", "gif", nullptr, 9, 7, 3, 1, 0},
    {"anim.apng", "apng", "apng", nullptr, 8, 8, 2, 1, 0},
    {"still.png", "image2", "png", nullptr, 5, 3, 1, 1, 0},
    {"still.webp", "image2", "libwebp", nullptr, 8, 6, 1, 1, 0},
    {"h264_turned.mp4", "mp4", "libx264", nullptr, 16, 32, 2, 1, 90},
    {"ffv1_cut.mkv", "matroska", "ffv1", "aac", 16, 12, 3, 0.5, 0},
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int failures = 0;
  for (const Seed& seed : Seeds) {
    vodu::testing::ClipPlan plan;
    plan.format = seed.format;
    plan.videoCodec = seed.video;
    plan.audioCodec = seed.audio;
    plan.width = seed.width;
    plan.height = seed.height;
    plan.frames = seed.frames;
    plan.turn = seed.turn;
    plan.sampleRate = 8000;
    plan.channels = 1;
    const std::string path = (folder / seed.name).string();
    if (const std::string error = vodu::testing::WriteClip(path, plan); !error.empty()) {
      std::fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
      ++failures;
      continue;
    }
    if (seed.keep < 1)
      std::filesystem::resize_file(
          path, std::uintmax_t(double(std::filesystem::file_size(path)) * seed.keep));
  }
  return failures == 0 ? 0 : 1;
}
