// Saving a converted frame against zlib alone: level 9 deflate is the cost of a save, and
// everything else that SaveFrame does (libpng's row handling, chunking, CRCs, the temporary file,
// its fsync and its rename) should add at most 5 % to it.
//
// SaveVsCompress2 times both on the same mosaic in alternation and reports ratio =
// SaveFrame time / compress2 time. SyncVsSave times a whole SaveFrame and, in alternation, the
// fsync alone of a file just written with the same bytes, and reports sync_ratio = fsync time /
// SaveFrame time. Run: build/bench/png_writer_bench (--benchmark_filter=SaveVsCompress2 or
// SyncVsSave for one ratio; --benchmark_repetitions=5 on a busy machine). The files go under
// TMPDIR (default /tmp): point it at the disk to measure, since fsync costs nothing on tmpfs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "frames/png_writer.h"
#include "tests/support/scene_colour.h"
#include "tests/support/template_greens.h"

namespace {

namespace fs = std::filesystem;
using vodu::platform::Image;

constexpr int BrickSize = 16; // pixels on each side of a brick

// A frame of the look that the player saves: a source picture (sky, sun, ground, with some
// grain) in which every pixel is a brick of its colour shaded by the template's greys, level =
// colour + grey - 127, clamped.
Image MakeMosaic(int sourceWidth, int sourceHeight) {
  Image mosaic;
  if (!mosaic.Create(sourceWidth * BrickSize, sourceHeight * BrickSize, 32)) std::abort();
  for (int sy = 0; sy < sourceHeight; ++sy)
    for (int sx = 0; sx < sourceWidth; ++sx) {
      std::array<int, 3> rgb = vodu::testing::SceneColour(double(sx) / sourceWidth,
                                                          double(sy) / sourceHeight, 0.7, 0.25);
      for (int& c : rgb)
        c += vodu::testing::SceneGrain(sx, sy);
      for (int j = 0; j < BrickSize; ++j) {
        std::uint8_t* p = mosaic.Row(sy * BrickSize + j) + sx * BrickSize * 4;
        for (int i = 0; i < BrickSize; ++i, p += 4) {
          const int shade = vodu::testing::TemplateGreen[j][i] - 127;
          for (int k = 0; k < 3; ++k)
            p[2 - k] = std::uint8_t(std::clamp(rgb[k] + shade, 0, 255));
          p[3] = 255;
        }
      }
    }
  return mosaic;
}

// The rows as a PNG stream carries them: a filter byte 0, then red, green, blue, alpha.
std::vector<std::uint8_t> FilteredRows(const Image& image) {
  std::vector<std::uint8_t> rows;
  rows.reserve(std::size_t(image.Height()) * (1 + 4 * std::size_t(image.Width())));
  for (int y = 0; y < image.Height(); ++y) {
    rows.push_back(0);
    const std::uint8_t* p = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, p += 4)
      rows.insert(rows.end(), {p[2], p[1], p[0], p[3]});
  }
  return rows;
}

fs::path Folder() {
  static const fs::path folder =
      fs::temp_directory_path() / ("vodu-png-bench-" + std::to_string(::getpid()));
  return folder;
}

struct Fixture {
  Image mosaic;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> compressed;
  std::string name;

  Fixture(int sourceWidth, int sourceHeight)
      : mosaic(MakeMosaic(sourceWidth, sourceHeight)), rows(FilteredRows(mosaic)),
        compressed(compressBound(uLong(rows.size()))),
        name((Folder() / "frame-vodu-0000.png").string()) {}

  void Save(benchmark::State& state) {
    if (!vodu::frames::SaveFrame(name, mosaic)) state.SkipWithError("SaveFrame failed");
  }
  void Compress(benchmark::State& state) {
    uLongf size = uLongf(compressed.size());
    if (compress2(compressed.data(), &size, rows.data(), uLong(rows.size()), 9) != Z_OK)
      state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(compressed.data());
  }
};

void SaveFrame(benchmark::State& state) {
  Fixture f(int(state.range(0)), int(state.range(1)));
  for (auto _ : state)
    f.Save(state);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.mosaic.ByteSize()));
  state.counters["file_bytes"] = double(fs::file_size(f.name));
}

void Compress2(benchmark::State& state) {
  Fixture f(int(state.range(0)), int(state.range(1)));
  for (auto _ : state)
    f.Compress(state);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.mosaic.ByteSize()));
}

void SaveVsCompress2(benchmark::State& state) {
  Fixture f(int(state.range(0)), int(state.range(1)));
  using Clock = std::chrono::steady_clock;
  Clock::duration save{}, compress{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.Save(state);
    const auto t1 = Clock::now();
    f.Compress(state);
    const auto t2 = Clock::now();
    save += t1 - t0;
    compress += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["save_ms"] = std::chrono::duration<double, std::milli>(save).count() / n;
  state.counters["compress2_ms"] = std::chrono::duration<double, std::milli>(compress).count() / n;
  state.counters["ratio"] = double(save.count()) / double(compress.count());
}

// Keeps the encoded bytes, so that a plain file can be written with exactly a save's content.
struct MemorySink final : vodu::platform::ByteSink {
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

void SyncVsSave(benchmark::State& state) {
  Fixture f(int(state.range(0)), int(state.range(1)));
  MemorySink encoded;
  if (!vodu::frames::EncodePng(f.mosaic, encoded)) state.SkipWithError("EncodePng failed");
  const std::string plain = (Folder() / "plain.png").string();
  using Clock = std::chrono::steady_clock;
  Clock::duration save{}, sync{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.Save(state);
    const auto t1 = Clock::now();
    save += t1 - t0;
    // The same bytes freshly written, as the save's temporary file holds them before its fsync.
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        ::write(fd, encoded.bytes.data(), encoded.bytes.size()) != ssize_t(encoded.bytes.size()))
      state.SkipWithError("writing the plain file failed");
    const auto t2 = Clock::now();
    if (fd >= 0 && ::fsync(fd) != 0) state.SkipWithError("fsync failed");
    const auto t3 = Clock::now();
    if (fd >= 0) ::close(fd);
    sync += t3 - t2;
  }
  const double n = double(state.iterations());
  state.counters["save_ms"] = std::chrono::duration<double, std::milli>(save).count() / n;
  state.counters["fsync_ms"] = std::chrono::duration<double, std::milli>(sync).count() / n;
  state.counters["sync_ratio"] = double(sync.count()) / double(save.count());
}

// Source frames of 64 x 48 and 160 x 120 pixels: mosaics of 1024 x 768 and 2560 x 1920.
BENCHMARK(SaveFrame)->Args({64, 48})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(Compress2)->Args({64, 48})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(SaveVsCompress2)
    ->Args({64, 48})
    ->Args({160, 120})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(SyncVsSave)
    ->Args({64, 48})
    ->Args({160, 120})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
  fs::create_directories(Folder());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
  return 0;
}
