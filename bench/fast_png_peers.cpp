// fast_png_bench peers: the bytes of --fast's encoder, of the settings it was chosen from and of
// two peers, FFmpeg's PNG encoder with -pred mixed and ImageMagick, on the same mosaics of every
// content at every size; each encoder's processor time against the default encoder's.
#include "bench/fast_png_peers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "bench/fast_png_contents.h"
#include "frames/fast_png_encoder.h"
#include "frames/png_writer.h"
#include "tests/support/temp_folder.h"

// RunProgram hands this on, so the child programs run with the environment of this process.
extern char** environ;

namespace vodu::bench {
namespace {

namespace fs = std::filesystem;
using platform::Image;

// Counts the encoded bytes and drops them, so no file writing enters the in-process encoders'
// times.
struct CountingSink final : platform::ByteSink {
  std::size_t bytes = 0;
  bool Write(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

// Processor time of the calling thread, so waiting and the other workers are left out. The
// difference of two readings on one thread is what counts.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the program with args and returns its processor seconds (user and system), or a
// negative number when it fails.
double RunProgram(const std::vector<std::string>& args) {
  // argv borrows the strings of args, which outlive the spawn, and the list must end in a null
  // pointer. The first string has to be the program's path, as posix_spawn does not search PATH.
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; totals over all children would mix in programs that
  // other workers run at the same time.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes and processor seconds of one encoder over the frames of a content and size.
struct Tally {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> micros{0};
  void Add(std::size_t b, double seconds) {
    bytes += b;
    // Cuts to whole microseconds: 0.0123456 s adds 12345. seconds must not be negative, so
    // RunProgram's failure value has to be checked for first.
    micros += std::uint64_t(seconds * 1e6);
  }
  double Seconds() const { return double(micros.load()) / 1e6; }
};

} // namespace

const char* const FfmpegProgram = "/usr/bin/ffmpeg";
const char* const ImageMagickProgram = "/usr/bin/convert";

// Workers take frame indexes from a shared counter, render the mosaic and run the encoders on it
// one after another, adding to shared tallies; the table for a size is printed after they have
// joined.
void RunPeers(const std::vector<Candidate>& candidates, int frameCount, int threads,
              std::string_view only) {
  // Both programs are needed: with one missing, neither is measured.
  const bool peers = ::access(FfmpegProgram, X_OK) == 0 && ::access(ImageMagickProgram, X_OK) == 0;
  std::printf("\nbytes over %d frames of each content and size (%d threads); speed = the "
              "default's processor time / the encoder's\n",
              frameCount, threads);
  if (!peers)
    std::printf("(no %s or %s: the peers are left out)\n", FfmpegProgram, ImageMagickProgram);
  const std::size_t n = candidates.size();
  // Totals over the sizes: per content, [0] default, [1] ffmpeg, [2] ImageMagick, then each
  // candidate.
  for (Content content : AllContents) {
    if (!only.empty() && only != Name(content)) continue;
    std::vector<double> contentBytes(3 + n, 0);
    for (Size size : Sizes) {
      SourceFrame(content, size, 0); // makes the content's frames once, before the threads
      std::vector<Tally> tallies(3 + n);
      std::atomic<int> next{0};
      testing::TempFolder folder;
      const auto work = [&](int thread) {
        // fetch_add gives out an index once, so no two workers take the same one, and a worker
        // stops at the first index past the end.
        for (int k; (k = next.fetch_add(1)) < frameCount;) {
          const Image mosaic = Mosaic(content, size, k);
          CountingSink plain;
          // The clock starts after rendering, which stays out of the figures.
          double start = ThreadSeconds();
          if (!frames::EncodePng(mosaic, plain)) std::abort();
          tallies[0].Add(plain.bytes, ThreadSeconds() - start);
          for (std::size_t c = 0; c < n; ++c) {
            CountingSink sink;
            start = ThreadSeconds();
            if (!frames::EncodeFastPng(mosaic, sink, candidates[c].settings)) std::abort();
            tallies[3 + c].Add(sink.bytes, ThreadSeconds() - start);
          }
          if (!peers) continue;
          // The thread number keeps the workers' files apart; a worker overwrites its own with the
          // next frame.
          const std::string base = folder.Path() + "/" + std::to_string(thread);
          const std::string raw = base + ".bgra", ff = base + "-ff.png", im = base + "-im.png";
          {
            // The inner block closes the stream, so the buffered pixels reach the file before the
            // programs read it.
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(mosaic.Pixels()),
                      std::streamsize(mosaic.ByteSize()));
          }
          const std::string side =
              std::to_string(mosaic.Width()) + "x" + std::to_string(mosaic.Height());
          const double ffSeconds = RunProgram(
              {FfmpegProgram, "-nostdin", "-v",   "error",     "-y", "-f",   "rawvideo", "-pix_fmt",
               "bgra",        "-s",       side,   "-i",        raw,  "-c:v", "png",      "-pred",
               "mixed",       "-pix_fmt", "rgba", "-frames:v", "1",  ff});
          const double imSeconds = RunProgram(
              {ImageMagickProgram, "-size", side, "-depth", "8", "bgra:" + raw, "PNG32:" + im});
          if (ffSeconds < 0 || imSeconds < 0) std::abort();
          tallies[1].Add(std::size_t(fs::file_size(ff)), ffSeconds);
          tallies[2].Add(std::size_t(fs::file_size(im)), imSeconds);
        }
      };
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back(work, t);
      for (std::thread& t : pool)
        t.join();

      const double least = peers
                               ? double(std::min(tallies[1].bytes.load(), tallies[2].bytes.load()))
                               : double(tallies[0].bytes.load());
      std::printf("%-12s %3dx%-3d %-28s %12s %8s %7s\n", Name(content), size.width, size.height,
                  "encoder", "bytes", "/ peers", "speed");
      for (std::size_t t = 0; t < 3 + n; ++t) {
        // Skipped by index, so the candidates still start at 3.
        if (!peers && (t == 1 || t == 2)) continue;
        const char* name = t == 0   ? "default (zlib 9, None)"
                           : t == 1 ? "ffmpeg -pred mixed"
                           : t == 2 ? "ImageMagick PNG32"
                                    : candidates[t - 3].name;
        contentBytes[t] += double(tallies[t].bytes.load());
        // With 2.0 s for the default and 0.5 s for a candidate, speed prints 4.00; the floor of
        // 1e-9 keeps a tally of zero microseconds from dividing by zero.
        std::printf("%-12s %3dx%-3d %-28s %12llu %8.3f %7.2f\n", "", size.width, size.height, name,
                    static_cast<unsigned long long>(tallies[t].bytes.load()),
                    double(tallies[t].bytes.load()) / least,
                    tallies[0].Seconds() / std::max(1e-9, tallies[t].Seconds()));
      }
      std::fflush(stdout);
    }
    // The smaller of the sums, not the sum of the smaller: peers of 10 and 50 bytes against 20 and
    // 30 give min(60, 50) = 50, not 10 + 30 = 40.
    const double least = peers ? std::min(contentBytes[1], contentBytes[2]) : contentBytes[0];
    std::printf("%-12s all sizes: ", Name(content));
    for (std::size_t t = 3; t < 3 + n; ++t)
      std::printf("%s %.3f%s", candidates[t - 3].name, contentBytes[t] / least,
                  t + 1 < 3 + n ? ", " : "");
    std::printf(" of the smaller peer's bytes\n");
    std::fflush(stdout);
  }
}

} // namespace vodu::bench
