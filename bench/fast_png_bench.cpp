// The --fast PNG writer against the default one, and against two peers, on mosaics of seven
// kinds of content (bench/fast_png_contents.h).
//
//   fast_png_bench choices   encoder settings: bytes and speed of each filter choice and level
//   fast_png_bench filters   the row filters alone, reference against SSE2 and AVX2
//   fast_png_bench levels    per content and size: the brick coder, libdeflate's levels 3 to 7
//                            and zlib's bands, one thread
//   fast_png_bench peers     bytes of --fast, its candidate settings, FFmpeg -pred mixed and
//                            ImageMagick on 20 frames of every content and size
//   fast_png_bench convert   vodu-convert over 20 frames of each content and size, all cores,
//                            default against --fast: throughput and total bytes
//   fast_png_bench scaling   --fast and the default with one job and with one per core, against
//                            what the machine gives independent work; page faults per frame
//   fast_png_bench repeat    one case again and again in this process, for a profiler
//                            (repeat CONTENT|setup fast|default|both RUNS)
//   fast_png_bench still     one 1488 x 1486 photographic-like still, default against --fast
//                            ("still fast": --fast alone)
//   fast_png_bench           all of them (the still's default takes a minute and a half)
//
// Every ratio is measured within the run.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/fast_png_contents.h"
#include "bench/fast_png_peers.h"
#include "convert/options.h"
#include "convert/run.h"
#include "frames/fast_png_encoder.h"
#include "frames/png_writer.h"
#include "platform/image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace frames = vodu::frames;
namespace testing = vodu::testing;
using vodu::bench::Content;
using vodu::bench::Size;
using vodu::bench::Sizes;
using vodu::platform::Image;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct CountingSink final : vodu::platform::ByteSink {
  std::size_t bytes = 0;
  bool Write(const std::uint8_t*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

// Bytes and seconds of the default encoder over mosaics.
struct Cost {
  std::size_t bytes = 0;
  double seconds = 0;
};

Cost DefaultCost(const std::vector<Image>& mosaics) {
  Cost cost;
  CountingSink sink;
  const auto start = Clock::now();
  for (const Image& mosaic : mosaics)
    if (!frames::EncodePng(mosaic, sink)) std::abort();
  cost.seconds = Seconds(start);
  cost.bytes = sink.bytes;
  return cost;
}

// The best of three runs, so one descheduling does not decide a setting.
Cost FastCost(const std::vector<Image>& mosaics, const frames::FastPngSettings& settings,
              bool banded) {
  Cost best;
  for (int run = 0; run < 3; ++run) {
    CountingSink sink;
    const auto start = Clock::now();
    for (const Image& mosaic : mosaics) {
      if (banded) {
        frames::BandedPng png(mosaic, frames::BandedPng::BandsFor(mosaic.Width(), mosaic.Height()),
                              settings);
        for (int k = 0; k < png.Bands(); ++k)
          if (!png.CompressBand(k) || !png.WriteBand(k, sink)) std::abort();
      } else if (!frames::EncodeFastPng(mosaic, sink, settings)) {
        std::abort();
      }
    }
    const double seconds = Seconds(start);
    if (run == 0 || seconds < best.seconds) best.seconds = seconds;
    best.bytes = sink.bytes;
  }
  return best;
}

// --fast's settings with a fixed filter choice and level for libdeflate on whole images, and for
// zlib in bands: the brick coder off, as these settings were measured.
frames::FastPngSettings LibdeflateSettings(frames::FilterChoice choice, frames::RowFilter filter,
                                           int level) {
  frames::FastPngSettings s;
  s.filters = choice;
  s.fixedFilter = filter;
  s.wholeLevel = level;
  s.bandLevel = level;
  s.brickPercent = 0;
  s.brickBands = false;
  return s;
}

void RunChoices() {
  struct Variant {
    const char* name;
    frames::FastPngSettings settings;
    bool banded;
  };
  std::vector<Variant> variants;
  const frames::FastPngSettings chosen;
  const auto with = LibdeflateSettings;
  variants.push_back({"chosen, whole", chosen, false});
  variants.push_back({"chosen, bands", chosen, true});
  for (auto [f, n] : {std::pair{frames::RowFilter::None, "None"},
                      {frames::RowFilter::Sub, "Sub"},
                      {frames::RowFilter::Average, "Average"},
                      {frames::RowFilter::Paeth, "Paeth"}})
    variants.push_back({n, with(frames::FilterChoice::Fixed, f, chosen.wholeLevel), false});
  variants.push_back({"least residuals",
                      with(frames::FilterChoice::Cheapest, chosen.fixedFilter, chosen.wholeLevel),
                      false});
  for (int level : {2, 4, 6})
    variants.push_back({"libdeflate", with(chosen.filters, chosen.fixedFilter, level), false});
  for (int level : {2, 4, 6})
    variants.push_back({"zlib bands", with(chosen.filters, chosen.fixedFilter, level), true});
  std::printf("%-13s %-9s %-26s %10s %8s %9s %8s\n", "content", "size", "settings", "bytes",
              "size/def", "speed/def", "MB/s");
  for (Content content : {Content::Sample, Content::Pattern, Content::Photographic})
    for (Size size : {Sizes[0], Sizes[1]}) {
      const std::vector<Image> mosaics =
          vodu::bench::Mosaics(content, size, size.width < 100 ? 4 : 2);
      const Cost reference = DefaultCost(mosaics);
      char sizeText[32];
      std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.width, size.height);
      const double rawMb = double(mosaics[0].ByteSize()) * double(mosaics.size()) / 1e6;
      std::printf("%-13s %-9s %-26s %10zu %8.3f %9.1f %8.1f\n", vodu::bench::Name(content),
                  sizeText, "default", reference.bytes, 1.0, 1.0, rawMb / reference.seconds);
      for (const Variant& v : variants) {
        const Cost cost = FastCost(mosaics, v.settings, v.banded);
        char label[64];
        std::snprintf(label, sizeof label, "%s, level %d", v.name,
                      v.banded ? v.settings.bandLevel : v.settings.wholeLevel);
        std::printf("%-13s %-9s %-26s %10zu %8.3f %9.1f %8.1f\n", vodu::bench::Name(content),
                    sizeText, label, cost.bytes, double(cost.bytes) / double(reference.bytes),
                    reference.seconds / cost.seconds, rawMb / cost.seconds);
      }
      std::fflush(stdout);
    }
}

// The row filters alone, per kernel: filtered bytes per second over a 160 x 120 frame's mosaic,
// best of five passes.
void RunFilters() {
  const std::vector<Image> mosaics = vodu::bench::Mosaics(Content::Photographic, Sizes[1], 1);
  const Image& mosaic = mosaics[0];
  std::vector<std::uint8_t> out(frames::FilteredRowBytes(mosaic.Width()));
  std::printf("\nrow filters over a %dx%d mosaic, GB/s of filtered bytes\n", mosaic.Width(),
              mosaic.Height());
  std::printf("%-10s %8s %8s %8s %8s\n", "kernel", "Up", "Paeth", "Average", "costs");
  for (auto [kernel, name] : {std::pair{frames::FilterKernel::Reference, "reference"},
                              {frames::FilterKernel::Sse2, "SSE2"},
                              {frames::FilterKernel::Avx2, "AVX2"}}) {
    if (!frames::FilterKernelAvailable(kernel)) {
      std::printf("%-10s not on this processor\n", name);
      continue;
    }
    double rates[4] = {};
    for (int column = 0; column < 4; ++column) {
      double best = 1e9;
      for (int pass = 0; pass < 5; ++pass) {
        const auto start = Clock::now();
        for (int y = 0; y < mosaic.Height(); ++y) {
          const std::uint8_t* above = y > 0 ? mosaic.Row(y - 1) : nullptr;
          if (column == 3) {
            frames::FilterCosts costs =
                frames::RowFilterCosts(kernel, mosaic.Row(y), above, mosaic.Width());
            benchmark::DoNotOptimize(costs);
          } else {
            const frames::RowFilter filter = column == 0   ? frames::RowFilter::Up
                                             : column == 1 ? frames::RowFilter::Paeth
                                                           : frames::RowFilter::Average;
            frames::FilterRow(kernel, mosaic.Row(y), above, mosaic.Width(), filter, out.data());
            benchmark::DoNotOptimize(out.data());
          }
        }
        best = std::min(best, Seconds(start));
      }
      rates[column] = double(out.size()) * mosaic.Height() / best / 1e9;
    }
    std::printf("%-10s %8.2f %8.2f %8.2f %8.2f\n", name, rates[0], rates[1], rates[2], rates[3]);
  }
}

// Per content and size, on one thread: the default encoder, --fast's encoder (the chosen
// coder for each image), the brick coder alone and libdeflate at each level, in bytes against
// the chosen encoder's and speed against the default's (best of three passes). "whole" lines
// encode each image on one thread; "bands" lines go through BandedPng (the last frames of a run).
void RunLevels(std::string_view only) {
  std::printf("\n%-13s %-9s %-24s %10s %8s %9s\n", "content", "size", "encoder", "bytes",
              "/ chosen", "speed");
  for (Content content : vodu::bench::AllContents)
    for (Size size : Sizes) {
      if (!only.empty() && only != vodu::bench::Name(content)) continue;
      const int count = size.width < 100 ? 6 : size.width < 200 ? 3 : 2;
      const std::vector<Image> mosaics = vodu::bench::Mosaics(content, size, count);
      const Cost reference = DefaultCost(mosaics);
      const Cost chosen = FastCost(mosaics, {}, false);
      char sizeText[32];
      std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.width, size.height);
      const auto line = [&](const char* name, const Cost& c) {
        std::printf("%-13s %-9s %-24s %10zu %8.3f %9.2f\n", vodu::bench::Name(content), sizeText,
                    name, c.bytes, double(c.bytes) / double(chosen.bytes),
                    reference.seconds / c.seconds);
      };
      line("default", reference);
      line("chosen, whole", chosen);
      frames::FastPngSettings s;
      s.brickPercent = 100;
      line("brick coder, whole", FastCost(mosaics, s, false));
      line("brick coder, bands", FastCost(mosaics, s, true));
      s.brickBands = false;
      line("zlib 4, bands", FastCost(mosaics, s, true));
      s.brickPercent = 0;
      for (int level = 3; level <= 7; ++level) {
        s.wholeLevel = level;
        char name[32];
        std::snprintf(name, sizeof name, "libdeflate %d, whole", level);
        line(name, FastCost(mosaics, s, false));
      }
      std::fflush(stdout);
    }
}

namespace fs = std::filesystem;

// A temporary folder of source frames (8-bit RGB PNG, as footage exports them), removed after.
class SourceFolder {
public:
  SourceFolder(Content content, Size size, int frames) {
    if (folder_.Path().empty()) std::abort();
    for (int k = 0; k < frames; ++k) {
      const Image frame = vodu::bench::SourceFrame(content, size, k);
      testing::PngPicture picture;
      picture.width = frame.Width();
      picture.height = frame.Height();
      picture.colourType = 2;
      const int bytes = frame.BitsPerPixel() / 8;
      for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
          const std::uint8_t* p = frame.Row(y) + bytes * x;
          picture.samples.insert(picture.samples.end(), {p[2], p[1], p[0]});
        }
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04d.png", k);
      if (!testing::WriteFileBytes(folder_ / name, testing::EncodePng(picture))) std::abort();
    }
  }
  const std::string& Path() const { return folder_.Path(); }

  // The bytes of all converted frames in the folder.
  std::uintmax_t ConvertedBytes() const {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder_.Path()))
      if (entry.path().filename().string().starts_with("frame-vodu-")) total += entry.file_size();
    return total;
  }

private:
  testing::TempFolder folder_;
};

// Seconds that vodu-convert takes over the folder, all cores, with the extra arguments.
double TimeConvert(const SourceFolder& folder, bool fast) {
  std::vector<std::string_view> args{"--quiet", folder.Path()};
  if (fast) args.push_back("--fast");
  const auto start = Clock::now();
  if (vodu::convert::RunConvert(args) != vodu::convert::AllConverted) std::abort();
  return Seconds(start);
}

// With VODU_PREVIOUS_CONVERT=PROGRAM, an earlier build's vodu-convert, timed with --fast on the
// same folders beside this build's program (VODU_CONVERT, default ./vodu-convert), both as
// processes.
struct Programs {
  std::string previous, current;
};

Programs ProgramsToCompare() {
  const char* previous = std::getenv("VODU_PREVIOUS_CONVERT");
  const char* current = std::getenv("VODU_CONVERT");
  return {previous != nullptr ? previous : "", current != nullptr ? current : "./vodu-convert"};
}

double TimeProgram(const std::string& program, const SourceFolder& folder) {
  const std::string command = "'" + program + "' -q --fast '" + folder.Path() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return Seconds(start);
}

// The median of three runs of each, alternating, so that a burst of load on a shared machine
// does not decide a ratio.
struct Pair {
  double plain = 0, fast = 0;                   // seconds
  std::uintmax_t plainBytes = 0, fastBytes = 0; // of all converted frames
  double previous = 0, current = 0;             // the two programs' --fast, when compared
  std::uintmax_t previousBytes = 0;
};

Pair TimePair(const SourceFolder& folder, const Programs& programs = {}) {
  std::vector<double> plain, fast, previous, current;
  Pair pair;
  for (int run = 0; run < 3; ++run) {
    plain.push_back(TimeConvert(folder, false));
    pair.plainBytes = folder.ConvertedBytes();
    fast.push_back(TimeConvert(folder, true));
    pair.fastBytes = folder.ConvertedBytes();
    if (!programs.previous.empty()) {
      previous.push_back(TimeProgram(programs.previous, folder));
      pair.previousBytes = folder.ConvertedBytes();
      current.push_back(TimeProgram(programs.current, folder));
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  pair.plain = median(plain);
  pair.fast = median(fast);
  pair.previous = median(previous);
  pair.current = median(current);
  return pair;
}

void RunConvertComparison(std::string_view only) {
  constexpr int Frames = 20;
  const Programs programs = ProgramsToCompare();
  std::printf("\nvodu-convert, %d frames, %d workers (all cores), medians of 3\n", Frames,
              vodu::convert::OnlineProcessors());
  // What a run costs before and around its frames: workers, renderers, the folder's probes.
  const SourceFolder tiny(Content::Pattern, {1, 1}, Frames);
  const Pair setup = TimePair(tiny);
  std::printf("setup (20 frames of 1 x 1): default %.3f s, --fast %.3f s\n", setup.plain,
              setup.fast);
  if (!programs.previous.empty())
    std::printf("with %s --fast (previous) against %s --fast (this build)\n",
                programs.previous.c_str(), programs.current.c_str());
  std::printf("%-13s %-9s %10s %10s %12s %12s %8s %8s %7s", "content", "size", "default s",
              "--fast s", "default B", "--fast B", "speed", "net", "size");
  if (!programs.previous.empty()) std::printf(" %9s %9s %12s", "prev s", "this s", "prev B");
  std::printf("\n");
  double worstSpeed = 1e9, worstSize = 0, plainTotal = 0, fastTotal = 0;
  double sizePlain[std::size(Sizes)] = {}, sizeFast[std::size(Sizes)] = {};
  std::uintmax_t plainBytesTotal = 0, fastBytesTotal = 0;
  for (Content content : vodu::bench::AllContents)
    for (std::size_t z = 0; z < std::size(Sizes); ++z) {
      const Size size = Sizes[z];
      if (!only.empty() && only != vodu::bench::Name(content)) continue;
      const SourceFolder folder(content, size, Frames);
      const Pair pair = TimePair(folder, programs);
      char sizeText[32];
      std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.width, size.height);
      const double speed = pair.plain / pair.fast;
      const double net = (pair.plain - setup.plain) / std::max(1e-6, pair.fast - setup.fast);
      const double ratio = double(pair.fastBytes) / double(pair.plainBytes);
      worstSpeed = std::min(worstSpeed, speed);
      worstSize = std::max(worstSize, ratio);
      plainTotal += pair.plain, fastTotal += pair.fast;
      sizePlain[z] += pair.plain, sizeFast[z] += pair.fast;
      plainBytesTotal += pair.plainBytes, fastBytesTotal += pair.fastBytes;
      std::printf("%-13s %-9s %10.3f %10.3f %12ju %12ju %7.1fx %7.1fx %7.3f",
                  vodu::bench::Name(content), sizeText, pair.plain, pair.fast, pair.plainBytes,
                  pair.fastBytes, speed, net, ratio);
      if (!programs.previous.empty())
        std::printf(" %9.3f %9.3f %12ju", pair.previous, pair.current, pair.previousBytes);
      std::printf("\n");
      std::fflush(stdout);
    }
  for (std::size_t z = 0; z < std::size(Sizes); ++z)
    if (sizeFast[z] > 0)
      std::printf("%dx%d, all contents: %.1fx the default's throughput (goal at least 4)\n",
                  Sizes[z].width, Sizes[z].height, sizePlain[z] / sizeFast[z]);
  std::printf("all frames: %.1fx the throughput (goal at least 4), %.3f of the bytes; least "
              "speed-up of one case %.1fx, largest size ratio %.3f\n",
              plainTotal / fastTotal, double(fastBytesTotal) / double(plainBytesTotal), worstSpeed,
              worstSize);
}

// Seconds that threads threads take running work once each, started together.
template <class Work> double Together(int threads, const Work& work) {
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back(work);
  for (std::thread& t : pool)
    t.join();
  return Seconds(start);
}

// Arithmetic that stays in registers: what one core does when nothing is shared.
void Spin() {
  std::uint64_t x = 88172645463325252ull;
  for (int k = 0; k < 300'000'000; ++k)
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
  benchmark::DoNotOptimize(x);
}

std::uint64_t MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::uint64_t(usage.ru_minflt);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// How --fast and the default scale from one job to one per core, against what the machine
// gives independent work on as many threads: spin loops, and independent in-memory --fast
// encodes of one mosaic each. Three alternating rounds; medians.
void RunScaling() {
  const int cores = vodu::convert::OnlineProcessors();
  struct Case {
    Content content;
    Size size;
    int frames;
    bool fast;
  };
  // --fast gets ten and five times the frames: a run short enough for the workers' setup to
  // count measures the setup, not the scaling.
  const Case cases[] = {{Content::Sample, {64, 48}, 90, false},
                        {Content::Sample, {64, 48}, 900, true},
                        {Content::Photographic, {160, 120}, 300, true}};
  std::vector<std::unique_ptr<SourceFolder>> folders;
  for (const Case& c : cases)
    folders.push_back(std::make_unique<SourceFolder>(c.content, c.size, c.frames));
  const std::vector<Image> encoded = vodu::bench::Mosaics(Content::Photographic, Sizes[1], 1);
  const auto encode = [&] {
    for (int k = 0; k < 8; ++k) {
      CountingSink sink;
      if (!frames::EncodeFastPng(encoded[0], sink)) std::abort();
    }
  };
  std::vector<double> spin1, spinAll, encode1, encodeAll;
  std::vector<std::vector<double>> one(std::size(cases)), all(std::size(cases));
  std::vector<double> faultsPerFrame(std::size(cases), 0);
  for (int round = 0; round < 3; ++round) {
    spin1.push_back(Together(1, Spin));
    spinAll.push_back(Together(cores, Spin));
    encode1.push_back(Together(1, encode));
    encodeAll.push_back(Together(cores, encode));
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      for (int jobs : {1, cores}) {
        const std::string jobsText = std::to_string(jobs);
        std::vector<std::string_view> args{"--quiet", "--jobs", jobsText, folders[c]->Path()};
        if (cases[c].fast) args.push_back("--fast");
        const std::uint64_t faults = MinorFaults();
        const auto start = Clock::now();
        if (vodu::convert::RunConvert(args) != vodu::convert::AllConverted) std::abort();
        (jobs == 1 ? one : all)[c].push_back(Seconds(start));
        if (jobs == cores)
          faultsPerFrame[c] += double(MinorFaults() - faults) / cases[c].frames / 3;
      }
    }
  }
  const double spinCapacity = Median(spin1) * cores / Median(spinAll);
  const double encodeCapacity = Median(encode1) * cores / Median(encodeAll);
  std::printf("\nscaling on %d workers, medians of 3 alternating rounds\n", cores);
  std::printf("independent work: spin loops %.2f, in-memory --fast encodes %.2f times one "
              "thread\n",
              spinCapacity, encodeCapacity);
  std::printf("%-13s %-9s %6s %-8s %9s %9s %8s %9s %9s %12s\n", "content", "size", "frames",
              "writer", "1 job s", "all s", "speed-up", "/ spin", "/ encodes", "faults/frame");
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const double speedUp = Median(one[c]) / Median(all[c]);
    std::printf("%-13s %3dx%-5d %6d %-8s %9.3f %9.3f %8.2f %9.3f %9.3f %12.1f\n",
                vodu::bench::Name(cases[c].content), cases[c].size.width, cases[c].size.height,
                cases[c].frames, cases[c].fast ? "--fast" : "default", Median(one[c]),
                Median(all[c]), speedUp, speedUp / spinCapacity, speedUp / encodeCapacity,
                faultsPerFrame[c]);
  }
}

// One case run again and again in this process, for a profiler: vodu-convert over 20 frames of
// the content at 64 x 48 (or 1 x 1 with "setup"), with --fast, by default, or both in
// alternation ("both", as the convert table runs them); prints the medians.
void RunRepeat(std::string_view content, std::string_view writer, int runs) {
  Content chosen = Content::Sample;
  const bool setup = content == "setup";
  for (Content c : vodu::bench::AllContents)
    if (content == vodu::bench::Name(c)) chosen = c;
  const SourceFolder folder(setup ? Content::Pattern : chosen, setup ? Size{1, 1} : Sizes[0], 20);
  std::vector<double> plain, fast;
  for (int run = 0; run < runs; ++run) {
    if (writer != "fast") plain.push_back(TimeConvert(folder, false));
    if (writer != "default") fast.push_back(TimeConvert(folder, true));
  }
  const char* name = setup ? "1 x 1" : vodu::bench::Name(chosen);
  if (!plain.empty())
    std::printf("%s, default: %d runs, median %.2f ms, least %.2f ms\n", name, runs,
                1e3 * Median(plain), 1e3 * *std::min_element(plain.begin(), plain.end()));
  if (!fast.empty())
    std::printf("%s, --fast: %d runs, median %.2f ms, least %.2f ms\n", name, runs,
                1e3 * Median(fast), 1e3 * *std::min_element(fast.begin(), fast.end()));
  if (!plain.empty() && !fast.empty())
    std::printf("%s: --fast %.2f times the default's throughput (medians)\n", name,
                Median(plain) / Median(fast));
}

// fastOnly: --fast alone, without the default's minute and a half.
void RunStill(bool fastOnly) {
  const Size still{1488, 1486};
  std::printf("\none %dx%d photographic-like still (a %dx%d mosaic), %d workers\n", still.width,
              still.height, still.width * 16, still.height * 16, vodu::convert::OnlineProcessors());
  const SourceFolder folder(Content::Photographic, still, 1);
  const double fast = TimeConvert(folder, true);
  const std::uintmax_t fastBytes = folder.ConvertedBytes();
  if (fastOnly) {
    std::printf("--fast %.2f s, %ju bytes\n", fast, fastBytes);
    return;
  }
  const double plain = TimeConvert(folder, false);
  const std::uintmax_t plainBytes = folder.ConvertedBytes();
  std::printf("default %.1f s, %ju bytes; --fast %.2f s, %ju bytes: %.1f %% of the time (goal "
              "under 5 %%), %.3f of the bytes\n",
              plain, plainBytes, fast, fastBytes, 100 * fast / plain,
              plainBytes == 0 ? 0.0 : double(fastBytes) / double(plainBytes));
}

// The settings --fast was chosen from, first the chosen ones: the brick coder or libdeflate 7
// by the slice's estimate.
std::vector<vodu::bench::Candidate> Candidates() {
  const frames::FastPngSettings chosen;
  const auto with = LibdeflateSettings;
  using F = frames::FilterChoice;
  using R = frames::RowFilter;
  std::vector<vodu::bench::Candidate> list{{"chosen", chosen}};
  frames::FastPngSettings bricks = chosen;
  bricks.brickPercent = 100;
  list.push_back({"brick coder always", bricks});
  list.push_back({nullptr, with(F::Fixed, R::Up, 1)});              // the first choice
  list.push_back({nullptr, with(F::UpUnlessFarCheaper, R::Up, 7)}); // the previous choice
  for (int level : {4, 6})
    list.push_back({nullptr, with(F::UpUnlessFarCheaper, R::Up, level)});
  static std::vector<std::string> names;
  names.reserve(list.size());
  for (auto& c : list) {
    if (c.name != nullptr) continue;
    const frames::FastPngSettings& s = c.settings;
    names.push_back((s.filters == F::Fixed      ? std::string("Up")
                     : s.filters == F::Cheapest ? std::string("least sum")
                                                : "Up at " + std::to_string(s.upPercent) + " %") +
                    ", libdeflate " + std::to_string(s.wholeLevel));
    c.name = names.back().c_str();
  }
  return list;
}

} // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "all";
  if (what == "choices" || what == "all") RunChoices();
  if (what == "filters" || what == "all") RunFilters();
  if (what == "levels" || what == "all") RunLevels(argc > 2 ? argv[2] : "");
  if (what == "peers" || what == "all")
    vodu::bench::RunPeers(Candidates(), argc > 3 ? std::atoi(argv[3]) : 20, 6,
                          argc > 2 ? argv[2] : "");
  if (what == "convert" || what == "all") RunConvertComparison(argc > 2 ? argv[2] : "");
  if (what == "scaling" || what == "all") RunScaling();
  if (what == "repeat")
    RunRepeat(argc > 2 ? argv[2] : "sample", argc > 3 ? argv[3] : "fast",
              argc > 4 ? std::atoi(argv[4]) : 200);
  if (what == "still" || what == "all") RunStill(argc > 2 && std::string_view(argv[2]) == "fast");
  return 0;
}
