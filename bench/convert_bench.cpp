// vodu-convert's throughput on 100 generated frames, and what its workers add to the engine;
// and what --bricks 80 gives against the in-place conversion (BricksAgainstInPlace, Bricks80;
// see there).
//
// ConvertSequence/W/H runs, in one go on the same folder of 100 W x H frames:
//   1. the engine's own steps one frame after another, each timed: ReadFrame, RenderFrame,
//      WriteFrame into one pair of image slots (decode_ms, render_ms, save_ms, engine_ms per
//      frame);
//   2. vodu-convert --quiet --jobs 1 (through RunConvert, the whole program but its exec): its
//      time per frame is convert_ms, and overhead = convert_ms / engine_ms (goal: at most 1.1);
//   3. vodu-convert --quiet --jobs C with C the online processors: fps_all against fps_1job,
//      scaling = fps_all / (C x fps_1job) (goal: at least 0.8).
//   4. the same with C / 2 jobs: scaling_half = fps_half / (C / 2 x fps_1job), which tells the
//      workers' own cost apart from a shortage of free cores when only the full count falls short.
// On a machine that other programs keep busy the wall-clock ratios show their load as much as
// this program's, so the processor time of the process is counted too: cpu_overhead is the
// CPU-time form of overhead, work_ratio = CPU time with C jobs / CPU time with one (1.0 when the
// workers add no work of their own), busy_cores = CPU time / wall time with C jobs (C when every
// core was had).
// It takes a few minutes: a level 9 save of a 160 x 120 frame's mosaic takes over a second.
// Run: build/bench/convert_bench (--benchmark_filter=ConvertSequence/64 for the small frames
// alone; --benchmark_repetitions=3 on a busy machine).
#include <benchmark/benchmark.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "convert/options.h"
#include "convert/run.h"
#include "engine/brick_count.h"
#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"
#include "platform/image_scale.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_fixture.h"
#include "tests/support/scene_colour.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace vc = vodu::convert;
namespace frames = vodu::frames;

constexpr int FrameCount = 100;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor time of the whole process (all its threads, user and system), in seconds.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0, cpu = 0; // seconds
};

// One frame of a short scene: sky, a sun that moves a little from frame to frame, ground, and a
// fixed grain of -6..6 per pixel; 8-bit RGB, as a camera or renderer would export it.
vodu::testing::Bytes SceneFrame(int width, int height, int frame) {
  vodu::testing::PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colourType = 2;
  picture.samples.reserve(std::size_t(width) * std::size_t(height) * 3);
  const double sunX = 0.2 + 0.6 * frame / FrameCount, sunY = 0.25;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int grain = vodu::testing::SceneGrain(x, y);
      for (int c : vodu::testing::SceneColour(double(x) / width, double(y) / height, sunX, sunY))
        picture.samples.push_back(std::uint16_t(std::clamp(c + grain, 0, 255)));
    }
  return vodu::testing::EncodePng(picture);
}

// A temporary folder holding frames 0..frameCount - 1 of the scene, removed afterwards.
class SceneFolder {
public:
  SceneFolder(int width, int height, int frameCount = FrameCount) {
    if (folder_.Path().empty()) std::abort();
    for (int n = 0; n < frameCount; ++n)
      if (!vodu::testing::WriteFileBytes(Path(frames::SourceFrameName(n)),
                                         SceneFrame(width, height, n)))
        std::abort();
  }
  const std::string& Folder() const { return folder_.Path(); }
  std::string Path(const std::string& name) const { return folder_ / name; }

private:
  vodu::testing::TempFolder folder_;
};

struct EngineTimes {
  double decode = 0, render = 0, save = 0; // wall seconds for the whole sequence
  double cpu = 0;                          // processor seconds for all of it
};

// The engine's steps as the player runs them with "Save" ticked, one frame after another.
EngineTimes TimeEngineSteps(const SceneFolder& folder) {
  vodu::platform::ImageSlots slots;
  vodu::engine::Engine engine;
  if (!vodu::engine::StartEngine(slots.source, engine)) std::abort();
  EngineTimes times;
  const double cpuStart = CpuSeconds();
  for (int n = 0; n < FrameCount; ++n) {
    auto start = Clock::now();
    // The gate runs between the read and the render: the split point of the two timings.
    const auto splitTimes = [&](const frames::FrameRead&, const vodu::platform::Image& source) {
      times.decode += Seconds(start);
      start = Clock::now();
      return std::optional(vodu::engine::BrickCount{source.Width(), source.Height()});
    };
    const vodu::engine::FrameStep step = vodu::engine::ReadAndRender(
        folder.Path(frames::SourceFrameName(n)), slots, *engine.renderer, splitTimes);
    if (!frames::Succeeded(step.read.result) || step.render != vodu::mosaic::RenderResult::Rendered)
      std::abort();
    times.render += Seconds(start);
    start = Clock::now();
    if (!frames::WriteFrame(folder.Path(frames::OutputFrameName(n)), slots.brick).Ok())
      std::abort();
    times.save += Seconds(start);
  }
  times.cpu = CpuSeconds() - cpuStart;
  return times;
}

// vodu-convert --quiet --jobs N FOLDER.
Timing TimeProgram(const SceneFolder& folder, int jobs) {
  const std::string jobText = std::to_string(jobs);
  const std::string_view args[] = {"--quiet", "--jobs", jobText, folder.Folder()};
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  if (vc::RunConvert(args) != vc::AllConverted) std::abort();
  return {Seconds(start), CpuSeconds() - cpuStart};
}

void ConvertSequence(benchmark::State& state) {
  const SceneFolder folder(int(state.range(0)), int(state.range(1)));
  const int cores = vc::OnlineProcessors();
  for (auto _ : state) {
    const EngineTimes engine = TimeEngineSteps(folder);
    const Timing oneJob = TimeProgram(folder, 1);
    const Timing allCores = TimeProgram(folder, cores);
    const int half = std::max(1, cores / 2);
    const Timing halfCores = TimeProgram(folder, half);
    const double engineTotal = engine.decode + engine.render + engine.save;
    state.SetIterationTime(engineTotal + oneJob.wall + allCores.wall + halfCores.wall);

    const double perFrameMs = 1000.0 / FrameCount;
    state.counters["decode_ms"] = engine.decode * perFrameMs;
    state.counters["render_ms"] = engine.render * perFrameMs;
    state.counters["save_ms"] = engine.save * perFrameMs;
    state.counters["engine_ms"] = engineTotal * perFrameMs;
    state.counters["convert_ms"] = oneJob.wall * perFrameMs;
    state.counters["overhead"] = oneJob.wall / engineTotal;
    state.counters["cpu_overhead"] = oneJob.cpu / engine.cpu;
    state.counters["fps_1job"] = FrameCount / oneJob.wall;
    state.counters["fps_all"] = FrameCount / allCores.wall;
    state.counters["cores"] = cores;
    state.counters["scaling"] = oneJob.wall / allCores.wall / cores;
    state.counters["fps_half"] = FrameCount / halfCores.wall;
    state.counters["scaling_half"] = oneJob.wall / halfCores.wall / half;
    state.counters["work_ratio"] = allCores.cpu / oneJob.cpu;
    state.counters["busy_cores"] = allCores.cpu / allCores.wall;
  }
}

BENCHMARK(ConvertSequence)
    ->Args({64, 48})
    ->Args({160, 120})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// vodu-convert --quiet --jobs C with extra arguments, C the online processors.
Timing TimeAllCores(std::vector<std::string> extra, const std::string& folder) {
  const std::string jobText = std::to_string(vc::OnlineProcessors());
  std::vector<std::string> words{"--quiet", "--jobs", jobText};
  words.insert(words.end(), extra.begin(), extra.end());
  words.push_back(folder);
  const std::vector<std::string_view> args(words.begin(), words.end());
  const auto start = Clock::now();
  const double cpuStart = CpuSeconds();
  if (vc::RunConvert(args) != vc::AllConverted) std::abort();
  return {Seconds(start), CpuSeconds() - cpuStart};
}

// BricksAgainstInPlace/W/H: a folder of BrickFrames W x H frames converted on all cores, once in
// place as today (a brick for each pixel: a 16 W x 16 H mosaic) and once with --bricks 80 into
// another folder (each frame first reduced to 80 bricks across, a 1280-pixel-wide mosaic).
// fps_inplace and fps_bricks80 are frames per second; speedup = fps_bricks80 / fps_inplace;
// mosaic_ratio is how many times more mosaic pixels the in-place run makes. Both runs spend
// almost all their time in the level 9 save, so speedup follows mosaic_ratio.
constexpr int BrickFrames = 30;

void BricksAgainstInPlace(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const SceneFolder folder(width, height, BrickFrames);
  const int high = int((2 * 80 * std::int64_t(height) + width) / (2 * width));
  for (auto _ : state) {
    const Timing inPlace = TimeAllCores({}, folder.Folder());
    const Timing bricks =
        TimeAllCores({"--bricks", "80", "--output", folder.Path("bricks")}, folder.Folder());
    state.SetIterationTime(inPlace.wall + bricks.wall);
    state.counters["fps_inplace"] = BrickFrames / inPlace.wall;
    state.counters["fps_bricks80"] = BrickFrames / bricks.wall;
    state.counters["speedup"] = inPlace.wall / bricks.wall;
    state.counters["mosaic_ratio"] = double(width) * height / (80.0 * high);
    state.counters["cores"] = vc::OnlineProcessors();
    state.counters["busy_cores_bricks80"] = bricks.cpu / bricks.wall;
  }
}

BENCHMARK(BricksAgainstInPlace)
    ->Args({160, 120})
    ->Args({320, 240})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Bricks80/W/H: --bricks 80 alone, for frames whose in-place mosaic (16 W x 16 H; 943 MB for
// 1280 x 720) is far beyond what a run can afford: fps_bricks80 on all cores, and the share of
// one worker's time spent on the resample (resample_share, from one frame timed here).
void Bricks80(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const SceneFolder folder(width, height, BrickFrames);
  const int high = int((2 * 80 * std::int64_t(height) + width) / (2 * width));
  for (auto _ : state) {
    const Timing bricks =
        TimeAllCores({"--bricks", "80", "--output", folder.Path("bricks")}, folder.Folder());
    vodu::platform::Image source, resampled;
    vodu::platform::ImageScaler scaler;
    if (!frames::Succeeded(frames::ReadFrame(folder.Path("frame-0000.png"), source).result))
      std::abort();
    const auto start = Clock::now();
    if (!vodu::engine::ResampleToBricks(source, {80, high}, scaler, resampled)) std::abort();
    const double resample = Seconds(start);
    state.SetIterationTime(bricks.wall);
    state.counters["fps_bricks80"] = BrickFrames / bricks.wall;
    state.counters["resample_share"] = resample / (bricks.cpu / BrickFrames);
    state.counters["cores"] = vc::OnlineProcessors();
  }
}

BENCHMARK(Bricks80)->Args({1280, 720})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
