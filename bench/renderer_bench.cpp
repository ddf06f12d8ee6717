// RenderFrame against a plain memory fill of the same mosaic bytes, at four frame sizes.
//
// Every size runs RenderFrame at steady state (the brick image already has the frame's size)
// and memset over a buffer of the same size; the closing table gives their time ratio. The
// painters with each store mode, the byte-wise table painter and the per-pixel formula run too,
// to show what each step buys. Single-threaded.
//
//   build/bench/renderer_bench                                     all of it (about a minute)
//   build/bench/renderer_bench --benchmark_filter='^(Memset|Render)/'   RenderFrame and memset
//   build/bench/renderer_bench --benchmark_repetitions=7             more runs per median
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mosaic/brick_painter.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "tests/support/shade_fixture.h"

namespace {

using namespace vodu;

struct FrameSize {
  int width, height;
};
constexpr FrameSize Sizes[] = {{64, 48}, {160, 120}, {320, 240}, {1025, 1025}};

std::string SizeName(FrameSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// A frame like a photograph or a cartoon: smooth gradients, a few flat shapes with hard edges,
// and some sensor noise on top, 24 bits as a decoded RGB PNG arrives.
platform::Image RealisticFrame(FrameSize size) {
  platform::Image frame;
  frame.Create(size.width, size.height, 24);
  std::mt19937 random(1234);
  std::normal_distribution<double> noise(0.0, 6.0);
  const double w = size.width, h = size.height;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      double red = 255.0 * x / w, green = 255.0 * y / h, blue = 128.0 + 100.0 * std::sin(x / w * 7);
      const double dx = x - 0.35 * w, dy = y - 0.5 * h;
      if (dx * dx + dy * dy < 0.08 * w * h) red = 230, green = 200, blue = 40; // a disc
      if (x > 0.6 * w && x < 0.9 * w && y > 0.2 * h && y < 0.7 * h)
        red = 20, green = 60 + 0.3 * y, blue = 170; // a shaded box
      auto channel = [&](double v) {
        return std::uint8_t(std::clamp(std::lround(v + noise(random)), 0L, 255L));
      };
      std::uint8_t* p = frame.Row(y) + 3 * x;
      p[0] = channel(blue), p[1] = channel(green), p[2] = channel(red);
    }
  return frame;
}

std::size_t MosaicBytes(FrameSize s) {
  return std::size_t(s.width) * s.height * mosaic::BrickSize * mosaic::BrickSize * 4;
}

void Memset(benchmark::State& state, FrameSize size) {
  std::vector<std::uint8_t> buffer(MosaicBytes(size)); // every page touched once here
  for (auto _ : state) {
    std::memset(buffer.data(), 0x5A, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}

void RenderFrame(benchmark::State& state, FrameSize size) {
  const mosaic::ShadeTable shades = testing::TemplateShades();
  mosaic::Renderer renderer(shades);
  const platform::Image frame = RealisticFrame(size);
  platform::Image brick;
  if (renderer.RenderFrame(frame, brick) != mosaic::RenderResult::Rendered) {
    state.SkipWithError("the first frame was not rendered");
    return;
  }
  for (auto _ : state) {
    renderer.RenderFrame(frame, brick);
    benchmark::DoNotOptimize(brick.Pixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(brick.ByteSize()));
}

enum class Painter { Wide, Cached, Streaming, Scalar, Direct };

void Paint(benchmark::State& state, FrameSize size, Painter painter) {
  const mosaic::ShadeTable shades = testing::TemplateShades();
  const auto tables = std::make_unique<mosaic::PaintTables>();
  mosaic::BuildPaintTables(shades, *tables);
  mosaic::CaptureGrid grid;
  grid.Reserve(size.width, size.height);
  grid.Capture(RealisticFrame(size));
  platform::Image brick;
  brick.Create(size.width * mosaic::BrickSize, size.height * mosaic::BrickSize, 32);
  auto paint = [&] {
    switch (painter) {
    case Painter::Wide: return PaintBricksWide(grid, size.width, size.height, *tables, brick);
    case Painter::Cached:
      return PaintBricksVector(grid, size.width, size.height, tables->levels, brick,
                               mosaic::StoreMode::Cached);
    case Painter::Streaming:
      return PaintBricksVector(grid, size.width, size.height, tables->levels, brick,
                               mosaic::StoreMode::Streaming);
    case Painter::Scalar:
      return PaintBricksScalar(grid, size.width, size.height, tables->levels, brick);
    case Painter::Direct: return PaintBricksDirect(grid, size.width, size.height, shades, brick);
    }
  };
  paint();
  for (auto _ : state) {
    paint();
    benchmark::DoNotOptimize(brick.Pixels());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(brick.ByteSize()));
}

// Prints the usual table, keeping each run's time per iteration for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // With repetitions the median stands for the benchmark; it is reported after the single runs.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.run_type == Run::RT_Iteration)
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nTime per frame relative to memset of the same bytes (1.0 = memset speed):\n");
    std::printf("%-12s %10s %10s %10s %10s %10s %10s\n", "frame", "Render", "Wide", "Cached",
                "Streaming", "Scalar", "Direct");
    for (FrameSize size : Sizes) {
      const std::string name = SizeName(size);
      const auto fill = seconds_.find("Memset/" + name);
      if (fill == seconds_.end()) continue;
      std::printf("%-12s", name.c_str());
      for (const char* kind : {"Render/", "PaintWide/", "PaintCached/", "PaintStreaming/",
                               "PaintScalar/", "PaintDirect/"}) {
        const auto it = seconds_.find(kind + name);
        if (it == seconds_.end())
          std::printf(" %10s", "-");
        else
          std::printf(" %10.2f", it->second / fill->second);
      }
      std::printf("\n");
    }
  }

private:
  std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
  for (FrameSize size : Sizes) {
    const std::string name = SizeName(size);
    // The largest mosaic is 1 GB: a few iterations say enough.
    const bool huge = MosaicBytes(size) > (std::size_t(256) << 20);
    auto tune = [&](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (huge) b->Iterations(4);
    };
    tune(benchmark::RegisterBenchmark(("Memset/" + name).c_str(), Memset, size));
    tune(benchmark::RegisterBenchmark(("Render/" + name).c_str(), RenderFrame, size));
    tune(benchmark::RegisterBenchmark(("PaintWide/" + name).c_str(), Paint, size, Painter::Wide));
    tune(benchmark::RegisterBenchmark(("PaintCached/" + name).c_str(), Paint, size,
                                      Painter::Cached));
    tune(benchmark::RegisterBenchmark(("PaintStreaming/" + name).c_str(), Paint, size,
                                      Painter::Streaming));
    if (!huge) {
      tune(benchmark::RegisterBenchmark(("PaintScalar/" + name).c_str(), Paint, size,
                                        Painter::Scalar));
    }
    if (MosaicBytes(size) < (std::size_t(8) << 20)) {
      tune(benchmark::RegisterBenchmark(("PaintDirect/" + name).c_str(), Paint, size,
                                        Painter::Direct));
    }
  }
  // Memory bandwidth on a shared machine drifts: by default every benchmark runs three times in
  // shuffled order and the medians are compared. Flags given on the command line come later and
  // win.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                            "--benchmark_enable_random_interleaving=true"};
  for (std::string& flag : defaults)
    args.push_back(flag.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
