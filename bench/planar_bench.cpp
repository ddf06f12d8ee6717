// A movie frame's 4:2:0 planes: painted from the capture grid against the earlier route (the
// 32-bit mosaic painted, then converted by libswscale) and against a plain fill of the planes.
//
// One frame of 80 x 45 bricks (a 1280 x 720 mosaic, the default for 720p footage) and one of
// 120 x 67 (1920 x 1072), random colours; single-threaded, steady state (every buffer already
// of its size). The closing lines give each route's time over the fill's.
//
//   build/bench/planar_bench                              all of it (about 20 seconds)
//   build/bench/planar_bench --benchmark_repetitions=7    more runs per median
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "mosaic/brick_painter.h"
#include "mosaic/planar_painter.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "tests/support/shade_fixture.h"

namespace {

using namespace vodu;

struct Bricks {
  int wide, high;
};
constexpr Bricks Sizes[] = {{80, 45}, {120, 67}};

platform::Image RandomBricks(Bricks b) {
  platform::Image frame;
  frame.Create(b.wide, b.high, 32);
  std::mt19937 random(7);
  for (int y = 0; y < b.high; ++y)
    for (int x = 0; x < b.wide; ++x) {
      std::uint8_t* p = frame.Row(y) + 4 * x;
      p[0] = std::uint8_t(random()), p[1] = std::uint8_t(random()), p[2] = std::uint8_t(random());
      p[3] = 255;
    }
  return frame;
}

// 4:2:0 planes of a mosaic, rows 64-byte aligned as the encoder's frames are.
struct Planes {
  explicit Planes(Bricks b)
      : width(b.wide * mosaic::BrickSize), height(b.high * mosaic::BrickSize),
        bytes(std::size_t(width) * height * 3 / 2 + 64) {}
  mosaic::PlanarPicture Picture() {
    std::uint8_t* base = bytes.data() + (64 - reinterpret_cast<std::uintptr_t>(bytes.data()) % 64);
    return {{base, base + width * height, base + width * height * 5 / 4},
            {width, width / 2, width / 2}};
  }
  int width, height;
  std::vector<std::uint8_t> bytes;
};

void Fill(benchmark::State& state, Bricks b) {
  Planes planes(b);
  for (auto _ : state) {
    std::memset(planes.bytes.data(), int(state.iterations() & 0xFF), planes.bytes.size());
    benchmark::ClobberMemory();
  }
}

void Painted(benchmark::State& state, Bricks b) {
  mosaic::Renderer renderer(testing::TemplateShades());
  const platform::Image frame = RandomBricks(b);
  Planes planes(b);
  const mosaic::PlanarPicture picture = planes.Picture();
  for (auto _ : state) {
    renderer.Capture(frame);
    mosaic::PaintBricksPlanar(renderer.Grid(), b.wide, b.high, renderer.Tables(), picture);
    benchmark::ClobberMemory();
  }
}

void Converted(benchmark::State& state, Bricks b) {
  mosaic::Renderer renderer(testing::TemplateShades());
  const platform::Image frame = RandomBricks(b);
  platform::Image mosaicImage;
  Planes planes(b);
  mosaic::PlanarPicture picture = planes.Picture();
  SwsContext* sws =
      sws_getContext(planes.width, planes.height, AV_PIX_FMT_BGRA, planes.width, planes.height,
                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  int pitches[4] = {int(picture.pitches[0]), int(picture.pitches[1]), int(picture.pitches[2]), 0};
  std::uint8_t* out[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
  for (auto _ : state) {
    renderer.RenderFrame(frame, mosaicImage);
    const std::uint8_t* in[4] = {mosaicImage.Pixels(), nullptr, nullptr, nullptr};
    const int inPitch[4] = {int(mosaicImage.Pitch()), 0, 0, 0};
    sws_scale(sws, in, inPitch, 0, planes.height, out, pitches);
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
}

// The painted 32-bit mosaic converted by the reference conversion, which the painted planes
// equal byte for byte.
void Reference(benchmark::State& state, Bricks b) {
  mosaic::Renderer renderer(testing::TemplateShades());
  const platform::Image frame = RandomBricks(b);
  platform::Image mosaicImage;
  Planes planes(b);
  const mosaic::PlanarPicture picture = planes.Picture();
  for (auto _ : state) {
    renderer.RenderFrame(frame, mosaicImage);
    mosaic::ConvertToPlanar(mosaicImage, picture);
    benchmark::ClobberMemory();
  }
}

struct Route {
  const char* name;
  void (*run)(benchmark::State&, Bricks);
};
constexpr Route Routes[] = {{"Fill", Fill},
                            {"Painted", Painted},
                            {"RenderedThenSwscale", Converted},
                            {"RenderedThenConverted", Reference}};

std::string SizeName(Bricks b) { return std::to_string(b.wide) + "x" + std::to_string(b.high); }

class Ratios : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Bricks b : Sizes) {
      const double fill = seconds_["Fill/" + SizeName(b)];
      if (fill <= 0) continue;
      std::printf("%s bricks:", SizeName(b).c_str());
      for (const Route& r : Routes)
        if (std::string(r.name) != "Fill")
          std::printf("  %s %.2f x fill", r.name,
                      seconds_[std::string(r.name) + "/" + SizeName(b)] / fill);
      std::printf("\n");
    }
  }

private:
  std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
  for (const Bricks b : Sizes)
    for (const Route& r : Routes)
      benchmark::RegisterBenchmark((std::string(r.name) + "/" + SizeName(b)).c_str(),
                                   [r, b](benchmark::State& state) { r.run(state, b); })
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
