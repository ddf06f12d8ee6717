// A movie in parts against the encoder alone and against one stream, and parts run at once
// against one run. The floor is footage_bench's.
// Two clips at 25 frames a second, the libraries' testsrc2 pattern with a sine track written
// once as high-quality H.264: 30 s at 1920 x 1080 and 10 s at 1280 x 720. Each is converted at
// the default brick count (a 1920 x 1072 and a 1280 x 720 mosaic) with --crf 23 --preset medium
// the way a plain vodu-convert run does it (in parts at once where SplitParts says so), and in
// one stream (--split 1). The floor is the same libx264 settings encoding the converter's own
// output frames, made beforehand and read raw (4:2:0) from a file, in one instance with its
// default threads: what the movie would cost if decoding, reducing, rendering and colour
// conversion took no time. Rounds alternate floor, default and one stream, so all meet the same
// machine; the ratio of each round and the medians are printed. Goal: default at most 1.0.
// Then the parts: N = 1, 2, 4 and 8 parts of the 1080p clip (each as --part I/N runs it, with
// the encoder's default threads) converted at once on this machine and joined, against one
// part; and one after another, where the longest part and the join give the time N machines
// would take. Rounds alternate the counts.
//
//   build/bench/parts_bench [rounds [jobs [floor]]]   # default 3 rounds, all cores; about 8
//                                                     # minutes; "floor": the first table only
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/encoder_floor.h"
#include "convert/conversion.h"
#include "convert/split.h"
#include "media/footage_reader.h"
#include "media/frame_census.h"
#include "media/part_join.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vodu;
using Clock = bench::Clock;
using bench::ProcessorSeconds;
using bench::Since;

constexpr int Rate = 25;

struct Clip {
  int width;
  int height;
  int seconds;
};
constexpr Clip Clips[] = {{1920, 1080, 30}, {1280, 720, 10}};

convert::Job MovieJob(const std::string& clip, const std::string& output, int jobs) {
  convert::Job job;
  job.input = clip;
  job.output = output;
  job.outputKind = convert::OutputKind::Video;
  job.jobs = jobs;
  return job;
}

bool Succeeded(const convert::ConvertSummary& summary) {
  if (summary.fatalReason.empty()) return true;
  std::fprintf(stderr, "conversion failed: %s: %s\n", summary.fatalFile.c_str(),
               summary.fatalReason.c_str());
  return false;
}

// A plain run (split 0: as the run chooses) or one with --split. Seconds, or -1.
double Convert(const std::string& clip, const std::string& output, int jobs, int split) {
  convert::Job job = MovieJob(clip, output, jobs);
  job.split = split;
  testing::RecordingObserver observer;
  const Clock::time_point start = Clock::now();
  const convert::ConvertSummary summary = convert::ConvertHere(job, testing::Shades(), observer);
  return Succeeded(summary) ? Since(start) : -1;
}

// parts parts of clip converted, each as --part would on a machine of its own, then joined:
// all at once on this machine (alone false), or one after another (alone true), as N machines
// would run them. Seconds, or -1: the whole time at once, or the longest part's alone; in
// joinSeconds the join's.
double ConvertParts(const std::string& clip, const std::string& folder, int parts, int jobs,
                    bool alone, double& joinSeconds) {
  const Clock::time_point start = Clock::now();
  std::vector<convert::Job> work;
  std::vector<std::string> names;
  for (int k = 0; k < parts; ++k) {
    names.push_back(folder + "/part-" + std::to_string(k) + ".mkv");
    work.push_back(MovieJob(clip, names.back(), jobs));
    work.back().part = {k, parts};
  }
  std::vector<convert::ConvertSummary> summaries(work.size());
  std::vector<double> seconds(work.size());
  const auto run = [&](std::size_t k) {
    testing::RecordingObserver observer;
    const Clock::time_point begin = Clock::now();
    summaries[k] = convert::Convert(work[k], testing::Shades(), observer);
    seconds[k] = Since(begin);
  };
  if (alone) {
    for (std::size_t k = 0; k < work.size(); ++k)
      run(k);
  } else {
    std::vector<std::jthread> running;
    for (std::size_t k = 0; k < work.size(); ++k)
      running.emplace_back(run, k);
  }
  for (const convert::ConvertSummary& summary : summaries)
    if (!Succeeded(summary)) return -1;
  media::JoinFailure failure;
  const Clock::time_point join = Clock::now();
  const bool joined =
      media::JoinParts(names, clip, {folder + "/joined.mp4", "mp4", "aac"}, failure);
  joinSeconds = Since(join);
  if (!joined) {
    std::fprintf(stderr, "join failed: %s: %s\n", failure.file.c_str(), failure.reason.c_str());
    return -1;
  }
  return alone ? *std::max_element(seconds.begin(), seconds.end()) : Since(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2]))
                            : int(std::max(1u, std::thread::hardware_concurrency()));
  const bool withParts = argc <= 3 || std::string(argv[3]) != "floor";
  testing::TempFolder folder;
  const int plainParts =
      convert::SplitParts(MovieJob("clip.mp4", "out.mp4", jobs), convert::OnlineProcessors());
  std::printf("%d processors; a plain run makes a movie in %d %s\n", convert::OnlineProcessors(),
              plainParts, plainParts == 1 ? "part (one stream)" : "parts");
  std::string longest;
  for (const Clip& c : Clips) {
    const std::string clip = folder / ("testsrc2-" + std::to_string(c.height) + ".mp4");
    if (longest.empty()) longest = clip;
    std::printf("\nmaking a %d-second %d x %d clip at %d frames/s ...\n", c.seconds, c.width,
                c.height, Rate);
    if (std::string e = testing::WriteTestPattern(clip, c.width, c.height, Rate, c.seconds);
        !e.empty()) {
      std::fprintf(stderr, "clip: %s\n", e.c_str());
      return 1;
    }
    int width = c.width, height = c.height;
    const std::string raw = folder / "mosaics.yuv";
    const int frames = bench::WriteRawFrames(clip, raw, width, height);
    std::printf("%d mosaic frames of %d x %d written raw (%.0f MB)\n", frames, width, height,
                double(std::filesystem::file_size(raw)) / 1e6);
    std::vector<double> floors, defaults, singles, ratios, singleRatios, decodedRatios;
    std::printf("%-6s %10s %12s %12s %8s %8s %12s %12s %14s\n", "round", "floor (s)", "default (s)",
                "one (s)", "ratio", "one/floor", "cores dflt", "cores floor", "decoded/floor");
    for (int r = 0; r < rounds; ++r) {
      const double cpu0 = ProcessorSeconds();
      const double floor = bench::EncodeRaw(raw, folder / "floor.mp4", width, height, Rate);
      const double cpu1 = ProcessorSeconds();
      const double decoded = bench::EncodeRaw(raw, folder / "floor.mp4", width, height, Rate, clip);
      if (decoded < 0) return 1;
      decodedRatios.push_back(decoded / floor);
      const double cpuDecoded = ProcessorSeconds() - cpu1;
      const double cpu1b = ProcessorSeconds();
      const double plain = Convert(clip, folder / "converted.mp4", jobs, 0);
      const double cpu2 = ProcessorSeconds();
      const double single = Convert(clip, folder / "single.mp4", jobs, 1);
      if (floor < 0 || plain < 0 || single < 0) return 1;
      floors.push_back(floor);
      defaults.push_back(plain);
      singles.push_back(single);
      ratios.push_back(plain / floor);
      singleRatios.push_back(single / floor);
      std::printf("%-6d %10.3f %12.3f %12.3f %8.3f %8.3f %12.1f %12.1f %14.3f  (processor s: "
                  "floor %.1f, decoded %.1f, default %.1f)\n",
                  r + 1, floor, plain, single, plain / floor, single / floor,
                  (cpu2 - cpu1b) / plain, (cpu1 - cpu0) / floor, decoded / floor, cpu1 - cpu0,
                  cpuDecoded, cpu2 - cpu1b);
    }
    std::printf("median floor %.3f s, default %.3f s (%.1f frames/s), one stream %.3f s\n",
                Median(floors), Median(defaults), frames / Median(defaults), Median(singles));
    std::printf("median ratio default/floor %.3f (goal: at most 1.0), one stream/floor %.3f, "
                "the floor with the clip decoded beside it %.3f\n",
                Median(ratios), Median(singleRatios), Median(decodedRatios));
    std::filesystem::remove(raw);
  }

  if (!withParts) return 0;
  std::printf("\nparts of the %d-second clip run at once, then joined, against one part\n",
              Clips[0].seconds);
  {
    const Clock::time_point start = Clock::now();
    std::string reason;
    media::Failure failure;
    media::FrameCensus census;
    auto reader = media::FootageReader::Open(longest, failure);
    if (!reader || !media::TakeCensus(*reader, census, reason)) return 1;
    std::printf("counting its %zu frames (the census each part takes): %.3f s\n",
                census.frames.size(), Since(start));
  }
  const int counts[] = {1, 2, 4, 8};
  std::vector<std::vector<double>> together(std::size(counts)), alone(std::size(counts)),
      joins(std::size(counts));
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < std::size(counts); ++k) {
      double join = 0;
      const double atOnce = ConvertParts(longest, folder.Path(), counts[k], jobs, false, join);
      joins[k].push_back(join);
      const double longestPart = ConvertParts(longest, folder.Path(), counts[k], jobs, true, join);
      if (atOnce < 0 || longestPart < 0) return 1;
      together[k].push_back(atOnce);
      alone[k].push_back(longestPart + join);
    }
  std::printf("%-6s %14s %10s %18s %10s %10s\n", "parts", "at once (s)", "speed-up",
              "longest alone (s)", "speed-up", "join (s)");
  for (std::size_t k = 0; k < std::size(counts); ++k)
    std::printf("%-6d %14.3f %10.2f %18.3f %10.2f %10.3f\n", counts[k], Median(together[k]),
                Median(together[0]) / Median(together[k]), Median(alone[k]),
                Median(alone[0]) / Median(alone[k]), Median(joins[k]));
  return 0;
}
