// What a palette costs. Three figures, each measured in alternating rounds so that both sides
// meet the same machine, medians printed:
// 1. Building the nearest-colour table for `solid` (43 colours) and for 255 colours; goal: under
//    0.2 s.
// 2. One footage frame's reduce-and-render on one thread: 1280 x 720 photographic frames reduced
//    to the default 80 x 45 bricks and rendered, without a palette and with `solid` and each
//    dither mode, holding on (frames in sequence); goal: at most 5 % more. Twice: every frame new
//    (fresh grain in each), and each frame four times in a row.
// 3. A whole movie: the 10-second 1280 x 720 testsrc2 clip of footage_bench converted to H.264
//    on every core, without and with `--palette solid`; goal: no more time.
// A plain timed program, not a Google Benchmark one.
//
//   build/bench/palette_bench [rounds [table|frame|movie]]   # default 5 rounds, all three parts;
//                                                            # about a minute
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/palette_step.h"
#include "engine/frame_step.h"
#include "mosaic/palette_mapping.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/footage_run.h"
#include "tests/support/synthetic_frames.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vodu;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

mosaic::Palette RandomPalette(int count) {
  std::mt19937 random(5);
  mosaic::Palette palette;
  while (int(palette.colours.size()) < count) {
    const platform::ColourValue c = random() & 0xFFFFFF;
    if (std::none_of(palette.colours.begin(), palette.colours.end(),
                     [&](const mosaic::PaletteColour& p) { return p.colour == c; }))
      palette.colours.push_back({c, ""});
  }
  return palette;
}

void TableBuild(int rounds) {
  const mosaic::Palette solid = mosaic::BuiltInPalette("solid").palette;
  const mosaic::Palette many = RandomPalette(255);
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    { const mosaic::NearestColourTable table(solid); }
    a.push_back(Since(start));
    start = Clock::now();
    { const mosaic::NearestColourTable table(many); }
    b.push_back(Since(start));
  }
  std::printf("table build: solid (43 colours) median %.3f s (%.3f to %.3f); 255 colours median "
              "%.3f s (%.3f to %.3f)\n",
              Median(a), *std::min_element(a.begin(), a.end()),
              *std::max_element(a.begin(), a.end()), Median(b),
              *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()));
}

platform::Image Widened(const platform::Image& frame) {
  platform::Image wide;
  wide.Create(frame.Width(), frame.Height(), 32);
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) {
      const std::uint8_t* in = frame.Row(y) + 3 * x;
      std::uint8_t* out = wide.Row(y) + 4 * x;
      out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
    }
  return wide;
}

// With repeats 1 every frame is new, as in footage: fresh grain and a slow drift, so most bricks
// change from frame to frame. With 4 each picture comes four times in a row, as in footage
// whose frames repeat (a held shot, a slower source), where unchanged bricks keep their answer.
void FrameCost(int rounds, int repeats) {
  constexpr int Frames = 24;
  std::vector<platform::Image> frames;
  for (int k = 0; k < Frames; ++k)
    frames.push_back(Widened(testing::PhotographicFrame(1280, 720, k / repeats)));
  const mosaic::NearestColourTable table(mosaic::BuiltInPalette("solid").palette);
  mosaic::Renderer renderer(testing::Shades());
  engine::Reduction reduction;
  platform::Image mosaicImage;
  const engine::BrickCount bricks{80, 45};

  struct Variant {
    const char* name;
    bool palette;
    mosaic::DitherMode dither;
  };
  const Variant variants[] = {{"no palette", false, mosaic::DitherMode::None},
                              {"solid, none", true, mosaic::DitherMode::None},
                              {"solid, ordered", true, mosaic::DitherMode::Ordered},
                              {"solid, diffuse", true, mosaic::DitherMode::Diffuse}};
  constexpr int Count = 4;
  // Each round runs the variants in turn, 24 frames at a time, ten times over, so that a change
  // in the machine's load meets all of them alike; the mappings keep their state throughout.
  std::vector<double> times[Count], mapTimes[Count]; // the whole frame, and the mapping in it
  for (int r = 0; r < rounds; ++r) {
    std::vector<mosaic::PaletteMapping> mappings;
    for (const Variant& variant : variants)
      mappings.emplace_back(table,
                            mosaic::MappingSettings{variant.dither, mosaic::DefaultHoldTolerance});
    double spent[Count] = {}, mapped[Count] = {};
    for (int repeat = 0; repeat < 10; ++repeat)
      for (int v = 0; v < Count; ++v) {
        engine::BrickMap map;
        if (variants[v].palette)
          map = [&mapping = mappings[std::size_t(v)], &in = mapped[v]](platform::Image& picture) {
            const Clock::time_point start = Clock::now();
            mapping.Map(picture);
            in += Since(start);
          };
        const Clock::time_point start = Clock::now();
        for (const platform::Image& frame : frames)
          engine::RenderAtBricks(frame, bricks, renderer, reduction, mosaicImage, map);
        spent[v] += Since(start);
      }
    for (int v = 0; v < Count; ++v) {
      times[v].push_back(spent[v] / (10 * Frames));
      mapTimes[v].push_back(mapped[v] / (10 * Frames));
    }
  }
  const double base = Median(times[0]);
  std::printf("reduce and render, 1280 x 720 to 80 x 45 bricks, one thread, per frame, %s:\n",
              repeats == 1 ? "every frame new" : "each frame four times");
  for (int v = 0; v < Count; ++v)
    std::printf("  %-16s median %7.1f us  ratio %.3f  (mapping %5.1f us)\n", variants[v].name,
                1e6 * Median(times[v]), Median(times[v]) / base, 1e6 * Median(mapTimes[v]));
}

double ConvertClip(const std::string& clip, const std::string& output,
                   const convert::LoadedPalette* palette) {
  convert::Job job;
  job.input = clip;
  job.output = output;
  job.outputKind = convert::OutputKind::Video;
  job.loadedPalette = palette;
  if (palette != nullptr) job.palette = "solid";
  testing::RecordingObserver observer;
  const Clock::time_point start = Clock::now();
  const convert::ConvertSummary summary = convert::Convert(job, testing::Shades(), observer);
  if (!summary.fatalReason.empty()) {
    std::fprintf(stderr, "conversion failed: %s\n", summary.fatalReason.c_str());
    std::exit(1);
  }
  return Since(start);
}

void MovieCost(int rounds) {
  testing::TempFolder folder;
  const std::string clip = folder / "testsrc2.mp4";
  if (std::string e = testing::WriteTestPattern(clip, 1280, 720, 25, 10); !e.empty()) {
    std::fprintf(stderr, "clip: %s\n", e.c_str());
    std::exit(1);
  }
  // As the run does it: the palette read and its table built once, before the conversion.
  const Clock::time_point start = Clock::now();
  convert::LoadedPalette palette;
  palette.palette = mosaic::BuiltInPalette("solid").palette;
  palette.table = std::make_unique<mosaic::NearestColourTable>(palette.palette);
  const double build = Since(start);
  std::vector<double> plain, mapped, ratios;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(ConvertClip(clip, folder / "plain.mp4", nullptr));
    mapped.push_back(build + ConvertClip(clip, folder / "mapped.mp4", &palette));
    ratios.push_back(mapped.back() / plain.back());
  }
  std::printf("movie, 250 frames 1280 x 720 to H.264 on every core: without a palette median "
              "%.3f s, with solid (table included) %.3f s; median ratio %.3f (%.3f to %.3f)\n",
              Median(plain), Median(mapped), Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string part = argc > 2 ? argv[2] : "";
  if (part.empty() || part == "table") TableBuild(rounds);
  if (part.empty() || part == "frame") {
    FrameCost(rounds, 1);
    FrameCost(rounds, 4);
  }
  if (part.empty() || part == "movie") MovieCost(rounds);
  return 0;
}
