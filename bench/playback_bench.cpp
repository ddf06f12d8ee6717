// The work of one playback pass before its pacing wait: decode, render and show, for frames of
// the sizes a user plays, in the real window on the offscreen platform. Run from build/:
//   bench/playback_bench
// The pass time must stay well under 40 ms (25 frames a second) for 64 x 48 and 160 x 120;
// 640 x 480 (a 314 MB mosaic) shows where a large frame's time goes.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

#include "app/playback.h"
#include "frames/png_reader.h"
#include "mosaic/renderer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/png_fixture.h"

namespace {

using namespace vodu;

// A frame of smooth gradients with a disc and some grain, as an 8-bit RGB PNG file.
std::string WriteSampleFrame(int width, int height) {
  testing::PngPicture picture;
  picture.width = width;
  picture.height = height;
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 29) - 4;
      const bool disc = std::hypot(x - width / 3.0, y - height / 2.0) < height / 4.0;
      const int r = disc ? 230 : 255 * x / width;
      const int g = disc ? 40 : 255 * y / height;
      const int b = 128 + grain * 4;
      for (int c : {r, g, b})
        picture.samples.push_back(std::uint16_t(std::clamp(c + grain, 0, 255)));
    }
  const std::string name =
      (std::filesystem::temp_directory_path() /
       ("vodu-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".png"))
          .string();
  if (!testing::WriteFileBytes(name, testing::EncodePng(picture))) std::abort();
  return name;
}

// The player as the program runs it, made once for every benchmark.
testing::PlayerRig* TheRig = nullptr;

enum Stage { Decode = 1, Render = 2, Show = 4, Pass = Decode | Render | Show };

void BM_Pass(benchmark::State& state) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  const int stages = int(state.range(2));
  const std::string name = WriteSampleFrame(width, height);
  app::Player& player = TheRig->Player();
  platform::ImageSlots& slots = player.slots;
  frames::LoadFrame(name, slots.source);
  player.renderer->RenderFrame(slots.source, slots.brick);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    if (stages & Decode) frames::LoadFrame(name, slots.source);
    if (stages & Render) player.renderer->RenderFrame(slots.source, slots.brick);
    if (stages & Show) app::ShowFrame(player);
  }
  // Page faults the passes took (the first render of a size, made above, is not counted).
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  state.counters["faults_per_pass"] = double(after.ru_minflt - before.ru_minflt) /
                                      double(std::max<std::int64_t>(1, state.iterations()));
  state.SetLabel(stages == Pass     ? "decode+render+show"
                 : stages == Decode ? "decode"
                 : stages == Render ? "render"
                                    : "show");
  std::filesystem::remove(name);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (auto [w, h] : {std::pair{64, 48}, {160, 120}, {320, 240}, {640, 480}})
    for (int stage : {Pass, Decode, Render, Show})
      bench->Args({w, h, stage});
  bench->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Pass)->Apply(Sizes);

} // namespace

int main(int argc, char** argv) {
  // A 1280 x 800 screen, so the window gets its full 900 x 600 client area.
  const std::string config = vodu::test::ConfigureOffscreenScreen(1280, 800);
  int qtArgc = 1;
  char name[] = "playback_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  std::remove(config.c_str());
  testing::PlayerRig rig{testing::SystemClock{}};
  TheRig = &rig;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
