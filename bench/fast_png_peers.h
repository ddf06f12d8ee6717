// fast_png_bench peers (bench/fast_png_peers.cpp).
#pragma once

#include <string_view>
#include <vector>

#include "frames/fast_png_encoder.h"

namespace vodu::bench {

struct Candidate {
  const char* name;
  frames::FastPngSettings settings;
};

// The peers' programs: Debian's ffmpeg and imagemagick packages.
extern const char* const FfmpegProgram;
extern const char* const ImageMagickProgram;

// Prints, for every content and size, the bytes of the default encoder, the two peers and each
// candidate over frameCount frames, encoded on threads threads at once.
// only: the name of one content to measure alone, or empty for all.
void RunPeers(const std::vector<Candidate>& candidates, int frameCount, int threads,
              std::string_view only);

} // namespace vodu::bench
