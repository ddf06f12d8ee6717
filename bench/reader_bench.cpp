// ReadFrame on a 10 x 10 PNG alone and at the front of a sparse 10 GiB file, read in turn in
// every iteration: the reader reads only as far as the decoder needs, so the two should cost
// the same. Counters: plain_us and sparse_us per read, ratio (sparse / plain, both from this
// run), and peak_rss_kib, how far the process's peak resident memory grew over the benchmark
// (the peak is reset through /proc/self/clear_refs first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "frames/png_reader.h"
#include "platform/image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_fixture.h"

namespace {

constexpr off_t SparseBytes = off_t(10) << 30;
using Clock = std::chrono::steady_clock;

long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string WriteFrame(const std::string& name, off_t fileSize) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  if (!vodu::testing::WriteFileBytes(
          path, vodu::testing::EncodePng(vodu::testing::NoisePicture(10, 10, 2, 8, 3))))
    std::abort();
  if (fileSize > 0 && ::truncate(path.c_str(), fileSize) != 0) std::abort();
  return path;
}

double SecondsToRead(const std::string& path, vodu::platform::Image& image) {
  const auto start = Clock::now();
  if (vodu::frames::ReadFrame(path, image).result != vodu::frames::ReadResult::Decoded)
    std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SparseAgainstPlain(benchmark::State& state) {
  const std::string plain = WriteFrame("vodu-bench-plain.png", 0);
  const std::string sparse = WriteFrame("vodu-bench-sparse.png", SparseBytes);
  vodu::platform::Image image;
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakResidentKib();
  double plainSeconds = 0, sparseSeconds = 0;
  for (auto _ : state) {
    plainSeconds += SecondsToRead(plain, image);
    sparseSeconds += SecondsToRead(sparse, image);
  }
  const double reads = double(state.iterations());
  state.counters["plain_us"] = plainSeconds / reads * 1e6;
  state.counters["sparse_us"] = sparseSeconds / reads * 1e6;
  state.counters["ratio"] = sparseSeconds / plainSeconds;
  state.counters["peak_rss_kib"] = double(PeakResidentKib() - before);
  std::filesystem::remove(plain);
  std::filesystem::remove(sparse);
}

BENCHMARK(BM_SparseAgainstPlain)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
