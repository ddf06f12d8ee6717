// A GIF under its rate cap (--gif-fps, 15 by default): footage no faster than the cap on
// average keeps every frame, however its times jitter (15 a second cannot be met in GIF's
// hundredths: 7, 7, 6); faster footage is thinned to the cap with the kept frames evenly
// spread. Each row is a clip made here, or a real animation, converted by the shipped
// converter and read back: the frames kept and every delay between them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/clip_fixture.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

using testing::ClipPlan;
using testing::TempFolder;

struct GifCase {
  const char* what;
  std::function<std::string(const std::string& path)> make; // empty on success
  const char* input;
  int framesKept;   // exactly, or within one when thinned
  bool thinned;     // the input is faster than the cap
  double shownRate; // frames a second the GIF shows: each delay is the floor or the ceiling
};                  // of 100 / shownRate hundredths

void PrintTo(const GifCase& c, std::ostream* os) { *os << c.what; }

// Four seconds at num / den frames a second.
std::function<std::string(const std::string&)> Clip(int num, int den, const char* format = "nut") {
  return [=](const std::string& path) {
    ClipPlan plan;
    plan.format = format;
    plan.videoCodec = std::string(format) == "gif" ? "gif" : "ffv1";
    plan.audioCodec = nullptr;
    plan.rateNum = num;
    plan.rateDen = den;
    plan.frames = int(std::lround(4.0 * num / den));
    return testing::WriteClip(path, plan);
  };
}

class GifRate : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifRate, KeepsFramesUnlessFasterThanTheCapAndSpreadsThemEvenly) {
  const GifCase& c = GetParam();
  TempFolder folder;
  Job job;
  job.input = folder / c.input;
  ASSERT_EQ(c.make(job.input), "");
  job.output = folder / "out.gif";
  job.outputKind = OutputKind::Gif;
  job.jobs = 2;
  job.bricks = {2, 2};
  testing::RecordingObserver observer;
  const ConvertSummary summary = Convert(job, testing::Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  const std::vector<double> times = testing::VideoPacketTimes(job.output);
  if (c.thinned) {
    EXPECT_NEAR(double(times.size()), c.framesKept, 1);
  } else {
    EXPECT_EQ(int(times.size()), c.framesKept);
  }
  EXPECT_EQ(summary.converted, int(times.size()));
  const double delay = 100 / c.shownRate;
  const std::set<long> allowed = {long(std::floor(delay)), long(std::ceil(delay))};
  std::set<long> delays;
  for (std::size_t k = 1; k < times.size(); ++k)
    delays.insert(std::lround((times[k] - times[k - 1]) * 100));
  for (const long d : delays)
    EXPECT_TRUE(allowed.count(d)) << "a delay of " << d << " hundredths";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, GifRate,
    ::testing::Values(GifCase{"rate_10", Clip(10, 1), "in.nut", 40, false, 10},
                      GifCase{"rate_14_9", Clip(149, 10), "in.nut", 60, false, 14.9},
                      // A GIF's own 15 a second: delays of 7, 7 and 6 hundredths.
                      GifCase{"rate_15_in_hundredths", Clip(15, 1, "gif"), "in.gif", 60, false, 15},
                      GifCase{"rate_15_1", Clip(151, 10), "in.nut", 60, true, 15},
                      GifCase{"rate_24", Clip(24, 1), "in.nut", 60, true, 15},
                      GifCase{"rate_25", Clip(25, 1), "in.nut", 60, true, 15},
                      GifCase{"rate_30", Clip(30, 1), "in.nut", 60, true, 15},
                      GifCase{"rate_60", Clip(60, 1), "in.nut", 60, true, 15},
                      // 41 frames at delays of 7 and 6 hundredths, 15 a second on average.
                      GifCase{"apng_15_a_second_in_hundredths",
                              [](const std::string& path) {
                                std::filesystem::copy_file(
                                    testing::RealFootage("apng-15fps-centiseconds.apng"), path);
                                return std::string();
                              },
                              "in.apng", 41, false, 15}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace vodu::convert
