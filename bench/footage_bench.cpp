// Footage to H.264 against the encoder alone and against FFmpeg's own pipeline. Two
// 10-second 1280 x 720 clips at 25 frames a second, written once as high-quality H.264 (crf 12,
// veryfast) with a sine track: the libraries' testsrc2 pattern, and the same pattern with
// camera-like grain (noise=alls=20:allf=t, about 112 Mb/s, where decoding is most of the work).
// Each is converted at the default brick count (80 x 45 bricks, a 1280 x 720 mosaic) with
// --crf 23 --preset medium on every core. Against it, in alternating rounds:
//   floor     the same libx264 settings encoding the converter's own output frames, made
//             beforehand and read raw (4:2:0) from a file, into an mp4 of their own: what the
//             movie would cost if decoding, reducing, rendering and colour conversion took no
//             time. Goal: the conversion at most 1.3 times it.
//   ffmpeg    the one-command FFmpeg pipeline doing the same work (decode, reduce by area to
//             80 x 45, enlarge to 1280 x 720, encode with the same settings, sound copied), by
//             the ffmpeg program when it is installed. Goal: the conversion no slower.
//   previous  with VODU_PREVIOUS_CONVERT=PROGRAM, that vodu-convert (an earlier build) on the
//             same clip, and this build's own program (VODU_CONVERT, default ./vodu-convert)
// Before the rounds, each clip is decoded alone through libavcodec with 4 threads and with the
// libraries' automatic count, alternating, to show what the decoder's threads give.
//
//   build/bench/footage_bench [rounds [jobs]]   # default 3 rounds, all cores; a minute
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "bench/encoder_floor.h"
#include "convert/conversion.h"
#include "engine/frame_step.h"
#include "media/footage_reader.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace vodu;
using Clock = bench::Clock;
using bench::ProcessorSeconds;
using bench::Since;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr int Rate = 25;
constexpr int Seconds = 10;

// Seconds to decode every frame of clip alone with threads decoder threads (0: the libraries'
// automatic count), or a negative number on failure.
double DecodeAlone(const std::string& clip, int threads) {
  const Clock::time_point start = Clock::now();
  return bench::DecodeEveryFrame(clip, threads, {}) ? Since(start) : -1;
}

// Seconds that the command takes, or a negative number when it fails.
double TimeCommand(const std::string& command) {
  const Clock::time_point start = Clock::now();
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Since(start);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

double Convert(const std::string& clip, const std::string& output, int jobs) {
  convert::Job job;
  job.input = clip;
  job.output = output;
  job.outputKind = convert::OutputKind::Video;
  job.jobs = jobs;
  testing::RecordingObserver observer;
  const Clock::time_point start = Clock::now();
  const convert::ConvertSummary summary = convert::Convert(job, testing::Shades(), observer);
  const double seconds = Since(start);
  if (!summary.fatalReason.empty()) {
    std::fprintf(stderr, "conversion failed: %s\n", summary.fatalReason.c_str());
    return -1;
  }
  return seconds;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Clip {
  const char* name;
  std::string source; // the libavfilter graph that makes it
};

// One clip's rounds: each time in seconds, negative when not measured.
struct Times {
  std::vector<double> convert, floor, ffmpeg, previous, current;
};

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2]))
                            : int(std::max(1u, std::thread::hardware_concurrency()));
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  const bool haveFfmpeg = Executable(ffmpeg);
  const char* previousEnv = std::getenv("VODU_PREVIOUS_CONVERT");
  const std::string previous = previousEnv != nullptr ? previousEnv : "";
  const char* currentEnv = std::getenv("VODU_CONVERT");
  const std::string current = currentEnv != nullptr ? currentEnv : "./vodu-convert";
  if (!previous.empty() && (!Executable(previous) || !Executable(current))) {
    std::fprintf(stderr, "footage_bench: %s or %s is not a program\n", previous.c_str(),
                 current.c_str());
    return 1;
  }
  char pattern[96];
  std::snprintf(pattern, sizeof pattern, "testsrc2=size=%dx%d:rate=%d:duration=%d", Width, Height,
                Rate, Seconds);
  const Clip clips[] = {{"testsrc2", pattern},
                        {"grain", std::string(pattern) + ",noise=alls=20:allf=t"}};
  testing::TempFolder folder;
  std::printf("%d-second %d x %d clips at %d frames/s, %d rounds, converter --jobs %d%s%s\n",
              Seconds, Width, Height, Rate, rounds, jobs,
              haveFfmpeg ? "" : " (no ffmpeg program: its pipeline is not timed)",
              previous.empty() ? "" : (", previous build " + previous).c_str());
  for (const Clip& c : clips) {
    const std::string clip = folder / (std::string(c.name) + ".mp4");
    if (std::string e = testing::WriteSourceClip(clip, c.source, Width, Height, Rate); !e.empty()) {
      std::fprintf(stderr, "clip %s: %s\n", c.name, e.c_str());
      return 1;
    }
    const std::string raw = folder / "mosaics.yuv";
    int width = Width, height = Height;
    const int frames = bench::WriteRawFrames(clip, raw, width, height);
    const double megabits = double(std::filesystem::file_size(clip)) * 8 / 1e6 / Seconds;
    std::printf("\n%s: %.0f Mb/s, %d mosaic frames written raw (%.0f MB)\n", c.name, megabits,
                frames, double(std::filesystem::file_size(raw)) / 1e6);
    std::vector<double> four, automatic;
    for (int r = 0; r < 3; ++r) {
      four.push_back(DecodeAlone(clip, 4));
      automatic.push_back(DecodeAlone(clip, 0));
    }
    std::printf("decoding alone (median of 3): %.3f s with 4 threads, %.3f s automatic\n",
                Median(four), Median(automatic));
    std::printf("%-6s %10s %10s %8s %10s %11s %10s %10s %10s\n", "round", "convert", "floor",
                "ratio", "cpu ratio", "cores c/f", "ffmpeg", "previous", "this CLI");
    Times t;
    const std::string out = folder / "out.mp4";
    const std::string pipeline =
        ffmpeg + " -nostdin -v error -y -i " + Quoted(clip) +
        " -vf scale=80:45:flags=area,scale=1280:720:flags=neighbor -c:v libx264 -preset medium"
        " -crf 23 -c:a copy " +
        Quoted(out);
    for (int r = 0; r < rounds; ++r) {
      const double cpu0 = ProcessorSeconds();
      const double converted = Convert(clip, folder / "converted.mp4", jobs);
      const double cpu1 = ProcessorSeconds();
      const double floor = bench::EncodeRaw(raw, folder / "floor.mp4", width, height, Rate);
      const double cpu2 = ProcessorSeconds();
      if (converted < 0 || floor < 0) return 1;
      const double piped = haveFfmpeg ? TimeCommand(pipeline) : -1;
      double before = -1, now = -1;
      if (!previous.empty()) {
        const std::string args = " -q -j " + std::to_string(jobs) + " " + Quoted(clip) + " " +
                                 Quoted(out) + " --crf 23 --preset medium";
        before = TimeCommand(Quoted(previous) + args);
        now = TimeCommand(Quoted(current) + args);
      }
      t.convert.push_back(converted);
      t.floor.push_back(floor);
      if (piped >= 0) t.ffmpeg.push_back(piped);
      if (before >= 0) t.previous.push_back(before);
      if (now >= 0) t.current.push_back(now);
      std::printf("%-6d %10.3f %10.3f %8.3f %10.3f %5.1f/%-5.1f %10.3f %10.3f %10.3f\n", r + 1,
                  converted, floor, converted / floor, (cpu1 - cpu0) / (cpu2 - cpu1),
                  (cpu1 - cpu0) / converted, (cpu2 - cpu1) / floor, piped, before, now);
    }
    std::filesystem::remove(raw);
    const double convert = Median(t.convert), floor = Median(t.floor);
    std::printf("%s: median convert %.3f s (%.1f frames/s), floor %.3f s: %.3f times the floor "
                "(goal at most 1.3)\n",
                c.name, convert, frames / convert, floor, convert / floor);
    if (!t.ffmpeg.empty())
      std::printf("%s: ffmpeg pipeline %.3f s: the conversion takes %.3f of its time (goal at "
                  "most 1)\n",
                  c.name, Median(t.ffmpeg), convert / Median(t.ffmpeg));
    if (!t.previous.empty() && !t.current.empty())
      std::printf("%s: previous build %.3f s, this build's program %.3f s: %.3f of the time\n",
                  c.name, Median(t.previous), Median(t.current),
                  Median(t.current) / Median(t.previous));
  }
  return 0;
}
