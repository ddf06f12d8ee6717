/*
 * Makes the pictures a benchmark encodes: source frames chosen by content, size and index, and the
 * mosaics rendered from them. Frames come from image files on disk, from synthetic generators or
 * from a run of the ffmpeg program, and file pictures of another size are resized to the requested
 * one. Costly inputs (ffmpeg output, decoded suite files, the shade table) are made on first use
 * and held in function-local statics. Nothing locks the ffmpeg folders, so one thread has to ask
 * for a first frame before several do. A picture that cannot be made ends the process.
 */
#include "bench/fast_png_contents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/engine_start.h"
#include "frames/png_reader.h"
#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "tests/support/synthetic_frames.h"
#include "tests/support/temp_folder.h"

namespace vodu::bench {
namespace {

namespace fs = std::filesystem;
using platform::Image;

// Both the number of files ffmpeg writes and the modulus SourceFrame applies to k, so a wrapped
// index has a file to read.
constexpr int MaxFrames = 100;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fast_png_bench: %s\n", what.c_str());
  std::exit(1);
}

Image ReadOrFail(const std::string& path) {
  Image image;
  if (!frames::Succeeded(frames::ReadFrame(path, image).result)) Fail("cannot read " + path);
  return image;
}

// The lavfi source of a content made by the ffmpeg program.
std::string LavfiSource(Content content, Size size) {
  char text[160];
  const char* source = content == Content::Mandelbrot ? "mandelbrot" : "testsrc2";
  std::snprintf(text, sizeof text, "%s=size=%dx%d:rate=25%s", source, size.width, size.height,
                content == Content::Grain ? ",noise=alls=20:allf=t" : "");
  return text;
}

// The frames the ffmpeg program made for a content and size, in a folder kept for the run.
const std::string& LavfiFolder(Content content, Size size) {
  static std::map<std::pair<int, int>, std::unique_ptr<testing::TempFolder>> made;
  // The key leaves out the height, so sizes in use must differ in width, as the three in Sizes do.
  auto& folder = made[{int(content), size.width}];
  if (!folder) {
    folder = std::make_unique<testing::TempFolder>();
    const std::string command = "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i '" +
                                LavfiSource(content, size) + "' -frames:v " +
                                std::to_string(MaxFrames) + " -start_number 0 '" + folder->Path() +
                                "/frame-%04d.png'";
    if (std::system(command.c_str()) != 0) Fail("the ffmpeg program failed: " + command);
  }
  return folder->Path();
}

// The PngSuite files that decode (the x* files are damaged on purpose), sorted.
const std::vector<Image>& SuiteFrames() {
  static const std::vector<Image> frames = [] {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(VODU_PNGSUITE_DIR))
      if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != 'x')
        names.push_back(entry.path());
    // Directory order is unspecified; sorting gives a frame index the same picture from run to
    // run.
    std::sort(names.begin(), names.end());
    std::vector<Image> decoded;
    for (const fs::path& name : names) {
      Image image;
      if (frames::ReadFrame(name.string(), image).result == frames::ReadResult::Decoded)
        decoded.push_back(std::move(image));
    }
    // SourceFrame takes k modulo the list's size, so an empty list must not get out.
    if (decoded.empty()) Fail("no PngSuite file decodes under " VODU_PNGSUITE_DIR);
    return decoded;
  }();
  return frames;
}

const mosaic::ShadeTable& Shades() {
  static const mosaic::ShadeTable shades = [] {
    mosaic::ShadeTable table;
    Image scratch;
    if (!engine::BuildShades(scratch, table)) std::abort();
    return table;
  }();
  return shades;
}

Image Fitted(const Image& image, Size size) {
  if (image.Width() == size.width && image.Height() == size.height) {
    Image copy;
    if (!copy.Create(image.Width(), image.Height(), image.BitsPerPixel())) std::abort();
    // Equal width, height and depth let the pixels go over in one block; the copy leaves the given
    // image, perhaps a cached suite frame, untouched.
    std::copy_n(image.Pixels(), image.ByteSize(), copy.Pixels());
    return copy;
  }
  return testing::ResizeFrame(image, size.width, size.height);
}

} // namespace

const char* Name(Content c) {
  switch (c) {
  case Content::Sample: return "sample";
  case Content::Pattern: return "pattern";
  case Content::Photographic: return "photographic";
  case Content::Testsrc2: return "testsrc2";
  case Content::Grain: return "grain";
  case Content::Mandelbrot: return "mandelbrot";
  case Content::PngSuite: return "pngsuite";
  }
  return "?";
}

Image SourceFrame(Content content, Size size, int k) {
  k %= MaxFrames;
  char name[32];
  switch (content) {
  case Content::Sample:
    // The sample repeats after 48 files: k = 50 reads frame-0002.png, and k = 99 reads
    // frame-0003.png before k = 100 wraps to frame-0000.png.
    std::snprintf(name, sizeof name, "/frame-%04d.png", k % 48);
    return Fitted(ReadOrFail(VODU_SAMPLE_DIR + std::string(name)), size);
  case Content::Pattern: return testing::PatternFrame(size.width, size.height, k);
  case Content::Photographic: return testing::PhotographicFrame(size.width, size.height, k);
  case Content::Testsrc2:
  case Content::Grain:
  case Content::Mandelbrot:
    std::snprintf(name, sizeof name, "/frame-%04d.png", k);
    return ReadOrFail(LavfiFolder(content, size) + name);
  case Content::PngSuite: {
    const std::vector<Image>& suite = SuiteFrames();
    return Fitted(suite[std::size_t(k) % suite.size()], size);
  }
  }
  std::abort();
}

Image Mosaic(Content content, Size size, int k) {
  // One renderer per thread, built on its first call and then reused, so concurrent calls share no
  // renderer.
  thread_local mosaic::Renderer renderer(Shades());
  Image mosaic;
  if (renderer.RenderFrame(SourceFrame(content, size, k), mosaic) != mosaic::RenderResult::Rendered)
    std::abort();
  return mosaic;
}

std::vector<Image> Mosaics(Content content, Size size, int count) {
  mosaic::Renderer renderer(Shades());
  // count must not be negative: the cast would turn it into a huge size.
  std::vector<Image> mosaics(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const Image source = SourceFrame(content, size, k);
    if (renderer.RenderFrame(source, mosaics[std::size_t(k)]) != mosaic::RenderResult::Rendered)
      std::abort();
  }
  return mosaics;
}

} // namespace vodu::bench
