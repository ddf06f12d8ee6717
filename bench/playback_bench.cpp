// The work of one playback pass before its pacing wait (decode, convert, show) with "Save" off,
// for photographic-like frames of the sizes a user plays, in the real window at its start size
// (a 900 x 600 client area, an 800 x 600 picture) on the offscreen platform. Run from build/:
//   bench/playback_bench                              every size, both ways (about a minute)
//   bench/playback_bench --benchmark_filter=Picture   the player's way only
// Picture: the pass as the player runs it with "Save" off: the frame converted into its picture,
// shown straight from the frame. WholeMosaic: the pass as it ran before, and still runs for a
// frame it saves: the whole mosaic rendered, then scaled into the window. Each iteration times
// its stages too (decode_ms, convert_ms, show_ms); pass_ms is their sum. peak_rss_mb: the
// process's peak resident memory so far (the Picture runs come first); faults_per_pass: the
// page faults a pass takes.
// Goals: a pass within 40 ms (25 frames a second) up to 1280 x 720; at 1920 x 1080, convert and
// show within 10 ms beyond the decode (a frame cannot be read before its pass's probe).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

#include "app/controls.h"
#include "app/playback.h"
#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frame_png.h"
#include "tests/support/offscreen_app.h"
#include "tests/support/player_rig.h"
#include "tests/support/synthetic_frames.h"

namespace {

using namespace vodu;
using Clock = std::chrono::steady_clock;

// A photographic-like frame as an RGB PNG file, as a camera's or an editor's export would be.
std::string WriteSampleFrame(int width, int height) {
  const std::string name =
      (std::filesystem::temp_directory_path() /
       ("vodu-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".png"))
          .string();
  if (!testing::WriteFileBytes(
          name, testing::EncodeFramePng(testing::PhotographicFrame(width, height, 1))))
    std::abort();
  return name;
}

// The player as the program runs it, made once for every benchmark.
testing::PlayerRig* TheRig = nullptr;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void ShowWholeMosaic(app::Player& player) {
  platform::WindowLayer& window = player.window;
  window.DrawImage(player.slots.brick, app::PictureLeft, 0, window.ClientWidth() - app::PictureLeft,
                   window.ClientHeight());
}

// withMosaic: the whole-mosaic pass; otherwise the player's pass with "Save" off.
void Pass(benchmark::State& state, bool withMosaic) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  const std::string name = WriteSampleFrame(width, height);
  app::Player& player = TheRig->Player();
  // Steady state: the mosaic's memory is already there, as from the second frame of a run on.
  frames::ReadFrame(name, player.slots.source, mosaic::MaxFrameSide);
  player.picture->Convert(withMosaic);
  double decode = 0, convert = 0, show = 0;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    frames::ReadFrame(name, player.slots.source, mosaic::MaxFrameSide);
    const Clock::time_point t1 = Clock::now();
    player.picture->Convert(withMosaic);
    const Clock::time_point t2 = Clock::now();
    if (withMosaic)
      ShowWholeMosaic(player);
    else
      app::ShowFrame(player);
    const Clock::time_point t3 = Clock::now();
    decode += Ms(t1 - t0), convert += Ms(t2 - t1), show += Ms(t3 - t2);
  }
  const double n = double(state.iterations());
  state.counters["decode_ms"] = decode / n;
  state.counters["convert_ms"] = convert / n;
  state.counters["show_ms"] = show / n;
  state.counters["pass_ms"] = (decode + convert + show) / n;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024; // ru_maxrss is in KiB
  // Page faults of the passes alone: the first conversion above made the memory they reuse.
  state.counters["faults_per_pass"] = double(usage.ru_minflt - before.ru_minflt) / n;
  player.slots.brick.Release(); // the next benchmark starts without a mosaic
  std::filesystem::remove(name);
}

void BM_Picture(benchmark::State& state) { Pass(state, false); }
void BM_WholeMosaic(benchmark::State& state) { Pass(state, true); }

void Sizes(benchmark::internal::Benchmark* bench) {
  for (auto [w, h] :
       {std::pair{64, 48}, {160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}})
    bench->Args({w, h});
  bench->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Picture)->Apply(Sizes);
BENCHMARK(BM_WholeMosaic)->Apply(Sizes);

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
