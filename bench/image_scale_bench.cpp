// The scaler against the memory speed of its source and against Qt's smooth scaling.
//
// Each case scales a mosaic (16 times a frame's size) into a picture area, with the fast loops
// and with the plain reference loops, beside a memcpy, a memset and a read of the same source
// bytes and beside QImage::scaled(Qt::SmoothTransformation) on a Format_RGB32 view of the same
// pixels (Qt spreads that work over its own threads, so every figure is wall-clock time). After
// the runs a table gives the ratios, all measured in this one run.
//
// Run: build/bench/image_scale_bench [--benchmark_filter=1024x768] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/image.h"
#include "platform/image_scale.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using vodu::platform::Image;
using vodu::platform::ImageScaler;

struct Size {
  int width;
  int height;
};

struct Case {
  Size mosaic;
  Size area;
  bool reference; // also time the reference loops (not for the largest source: seconds a run)
};

// Frames of 64x48 into the 800x600 picture area, shown 1:1 and enlarged; a 50x40 frame squeezed
// only vertically; frames of 160x120, 320x240 and 1025x1025 into 800x600. Cases of one mosaic
// size follow each other.
const Case Cases[] = {
    {{1024, 768}, {800, 600}, true},     {{1024, 768}, {1024, 768}, true},
    {{1024, 768}, {1600, 1200}, true},   {{800, 640}, {800, 600}, true},
    {{2560, 1920}, {800, 600}, true},    {{5120, 3840}, {800, 600}, true},
    {{16400, 16400}, {800, 600}, false},
};

std::string Text(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}
std::string Name(const Case& c) { return Text(c.mosaic) + "->" + Text(c.area); }

// The one source in memory at a time (the largest is 1 GiB), filled with noise so that every
// page is real; the scale's speed does not depend on the pixel values.
const Image& Mosaic(Size size) {
  static Image image;
  if (image.Width() != size.width || image.Height() != size.height) {
    image.Release();
    if (!image.Create(size.width, size.height, 32, vodu::platform::InitialPixels::Zero)) {
      std::fprintf(stderr, "cannot allocate a %s mosaic\n", Text(size).c_str());
      std::exit(1);
    }
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto* words = reinterpret_cast<std::uint64_t*>(image.Pixels());
    for (std::size_t i = 0; i < image.ByteSize() / 8; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      words[i] = state;
    }
  }
  return image;
}

// A second buffer as large as the source, for the memcpy and memset baselines; touched once so
// that page faults stay out of the timings.
std::vector<std::uint8_t>& Spare(std::size_t bytes) {
  static std::vector<std::uint8_t> spare;
  if (spare.size() != bytes) {
    spare = std::vector<std::uint8_t>();
    spare.assign(bytes, 1);
  }
  return spare;
}

void Scale(benchmark::State& state, Case c, ImageScaler::Loops loops) {
  const Image& source = Mosaic(c.mosaic);
  std::vector<std::uint8_t> target(std::size_t(c.area.width) * c.area.height * 4);
  ImageScaler scaler(loops);
  for (auto _ : state) {
    scaler.Scale(source, target.data(), 4 * c.area.width, c.area.width, c.area.height);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.ByteSize()));
}

// Processor time of all the process's threads so far, in milliseconds.
double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

void QtSmooth(benchmark::State& state, Case c) {
  const Image& source = Mosaic(c.mosaic);
  const QImage view(source.Pixels(), source.Width(), source.Height(), source.Pitch(),
                    QImage::Format_RGB32);
  const double start = ProcessCpuMs();
  for (auto _ : state) {
    const QImage scaled =
        view.scaled(c.area.width, c.area.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
  }
  state.counters["all_threads_cpu_ms"] = (ProcessCpuMs() - start) / double(state.iterations());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.ByteSize()));
}

void Memcpy(benchmark::State& state, Size size) {
  const Image& source = Mosaic(size);
  std::vector<std::uint8_t>& spare = Spare(source.ByteSize());
  for (auto _ : state) {
    std::memcpy(spare.data(), source.Pixels(), source.ByteSize());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.ByteSize()));
}

void Memset(benchmark::State& state, Size size) {
  std::vector<std::uint8_t>& spare = Spare(Mosaic(size).ByteSize());
  int value = 0;
  for (auto _ : state) {
    std::memset(spare.data(), ++value, spare.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(spare.size()));
}

// One sequential read of every source byte: the least a scale that reads its source can take.
// Four sums, so that the additions do not wait for each other.
void Read(benchmark::State& state, Size size) {
  const Image& source = Mosaic(size);
  const std::size_t blocks = source.ByteSize() / 64; // sides of 16 pixels give whole blocks
  for (auto _ : state) {
    std::uint64_t total = 0;
#ifdef __SSE2__
    const auto* p = reinterpret_cast<const __m128i*>(source.Pixels());
    const __m128i zero = _mm_setzero_si128();
    __m128i sum[4] = {zero, zero, zero, zero};
    for (std::size_t i = 0; i < blocks; ++i, p += 4)
      for (int k = 0; k < 4; ++k)
        sum[k] = _mm_add_epi64(sum[k], _mm_sad_epu8(_mm_loadu_si128(p + k), zero));
    const __m128i all = _mm_add_epi64(_mm_add_epi64(sum[0], sum[1]), _mm_add_epi64(sum[2], sum[3]));
    total = std::uint64_t(_mm_cvtsi128_si64(all)) +
            std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(all, all)));
#else
    for (std::size_t i = 0; i < 64 * blocks; ++i)
      total += source.Pixels()[i];
#endif
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.ByteSize()));
}

// The console output, plus each benchmark's wall-clock milliseconds and its all-threads
// processor milliseconds where it counts them (the medians when repeated), for the ratio table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  struct Figures {
    double ms = 0;
    double allThreadsCpuMs = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Kept& figures = figures_[run.run_name.function_name];
      if (!median && figures.fromMedian) continue;
      figures.fromMedian = median;
      figures.kept.ms = run.GetAdjustedRealTime();
      const auto cpu = run.counters.find("all_threads_cpu_ms");
      figures.kept.allThreadsCpuMs = cpu == run.counters.end() ? 0 : double(cpu->second);
    }
  }

  // The figures of the named benchmark, zeros when it did not run.
  Figures Of(const std::string& name) const {
    const auto found = figures_.find(name);
    return found == figures_.end() ? Figures{} : found->second.kept;
  }

private:
  struct Kept {
    Figures kept;
    bool fromMedian = false;
  };
  using FiguresMap = std::map<std::string, Kept>;
  FiguresMap figures_;
};

// Wall-clock milliseconds for every benchmark: Qt's scale runs on several threads.
void Timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

} // namespace

int main(int argc, char** argv) {
  using Loops = ImageScaler::Loops;
  std::map<std::string, bool> baselines; // one set of baselines per mosaic size
  for (const Case& c : Cases) {
    // Registered in order, so the source is made once per mosaic size.
    const std::string size = Text(c.mosaic);
    if (!baselines[size]) {
      baselines[size] = true;
      Timed(benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), Memcpy, c.mosaic));
      Timed(benchmark::RegisterBenchmark(("memset/" + size).c_str(), Memset, c.mosaic));
      Timed(benchmark::RegisterBenchmark(("read/" + size).c_str(), Read, c.mosaic));
    }
    Timed(benchmark::RegisterBenchmark(("scale/" + Name(c)).c_str(), Scale, c, Loops::Fastest));
    if (c.reference)
      Timed(benchmark::RegisterBenchmark(("reference/" + Name(c)).c_str(), Scale, c,
                                         Loops::Reference));
    Timed(benchmark::RegisterBenchmark(("qt_smooth/" + Name(c)).c_str(), QtSmooth, c));
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-22s %7s %7s %7s %7s %8s %6s %8s %8s %8s %7s %8s %6s\n", "mosaic -> area",
              "scale", "memcpy", "memset", "read", "/memcpy", "/read", "qt wall", "qt cpu",
              "qt wall/", "qt cpu/", "plain", "plain/");
  const auto ratio = [](double a, double b) { return b == 0 ? 0 : a / b; };
  for (const Case& c : Cases) {
    const double scale = reporter.Of("scale/" + Name(c)).ms;
    if (scale == 0) continue;
    const double copy = reporter.Of("memcpy/" + Text(c.mosaic)).ms;
    const double set = reporter.Of("memset/" + Text(c.mosaic)).ms;
    const double read = reporter.Of("read/" + Text(c.mosaic)).ms;
    const RecordingReporter::Figures qt = reporter.Of("qt_smooth/" + Name(c));
    const double plain = reporter.Of("reference/" + Name(c)).ms;
    std::printf("%-22s %7.3f %7.3f %7.3f %7.3f %8.2f %6.2f %8.3f %8.3f %8.2f %7.2f %8.3f %6.2f\n",
                Name(c).c_str(), scale, copy, set, read, ratio(scale, copy), ratio(scale, read),
                qt.ms, qt.allThreadsCpuMs, ratio(qt.ms, scale), ratio(qt.allThreadsCpuMs, scale),
                plain, ratio(plain, scale));
  }
  std::printf("Milliseconds a scale. /memcpy, /read: the scale's time over theirs. qt cpu: the\n"
              "processor time of all of Qt's threads. qt wall/, qt cpu/, plain/: over the scale's\n"
              "time. plain: the reference loops. Qt returns an equal-size image as it is.\n");
  benchmark::Shutdown();
  return 0;
}
