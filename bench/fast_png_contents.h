// The contents fast_png_bench measures on: source frames of each kind at any size, and their
// mosaics as vodu-convert renders them.
//
//   sample        the sample sequence (tools/make_sample_frames, 64 x 48, resized bilinearly)
//   pattern       a test-card pattern (tests/support/synthetic_frames.h)
//   photographic  smooth light, soft objects and camera-like grain (synthetic_frames.h)
//   testsrc2      FFmpeg's testsrc2 source, as the ffmpeg program makes it
//   grain         testsrc2 with temporal grain (noise=alls=20:allf=t)
//   mandelbrot    FFmpeg's mandelbrot source
//   pngsuite      the PNG files under tests/data/pngsuite that decode, one a frame, resized
//
// testsrc2, grain and mandelbrot need the ffmpeg program (/usr/bin/ffmpeg, Debian's ffmpeg).
#pragma once

#include <string_view>
#include <vector>

#include "platform/image.h"

namespace vodu::bench {

enum class Content { Sample, Pattern, Photographic, Testsrc2, Grain, Mandelbrot, PngSuite };
inline constexpr Content AllContents[] = {
    Content::Sample, Content::Pattern,    Content::Photographic, Content::Testsrc2,
    Content::Grain,  Content::Mandelbrot, Content::PngSuite};
const char* Name(Content c);

struct Size {
  int width, height;
};
inline constexpr Size Sizes[] = {{64, 48}, {160, 120}, {320, 240}};

// Frame k (0 .. 99) of the content at size; exits the program with a message when it cannot
// be made.
platform::Image SourceFrame(Content content, Size size, int k);

// count frames of the content at size, each rendered to its mosaic (16 times the size).
std::vector<platform::Image> Mosaics(Content content, Size size, int count);

// Frame k's mosaic alone, rendered on the calling thread. Safe on several threads at once once
// SourceFrame has made frame 0 of that content and size.
platform::Image Mosaic(Content content, Size size, int k);

} // namespace vodu::bench
