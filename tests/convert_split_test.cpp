// A movie in parts through the built vodu-convert, on a 12 s clip with B-frames, open and
// closed GOPs and a beep on the flash at every second (tests/support/beep_clip.h): N = 1, 2, 3
// and 7 parts made with --part I/N and joined with --join, and the plain run in parts
// (--split N), against the one-machine run (--split 1): the same frame count, every frame
// time, at --crf 0 every decoded picture, and each beep where its flash is (0 ms); footage
// whose clock jumps joins with the times a whole run repairs it to, footage whose clock wraps
// keeps every frame, and footage with a frame that does not decode is made in one stream. Frames
// in parts, from footage and from a frame folder, are a whole run's files byte for byte. Inputs
// of fewer frames than parts, and joins of parts that do not fit, are refused naming the input
// or the part, with exit status 2 and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "convert/split.h"
#include "tests/support/beep_clip.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::testing {
namespace {

namespace fs = std::filesystem;

ProcessOutcome Convert(const TempFolder& folder, std::vector<std::string> args) {
  ProcessOptions options;
  options.cwd = folder.Path();
  args.push_back("--quiet");
  return RunProcess(VODU_CONVERT_EXE, args, options);
}

// The clip and the one-machine runs of it, made once for every test here.
class MovieParts : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    ASSERT_EQ(WriteBeepClip(*folder_ / "clip.mp4", {}), "");
    BeepClipPlan other;
    other.width = 128; // another input of the same length
    ASSERT_EQ(WriteBeepClip(*folder_ / "other.mp4", other), "");
    for (const char* name : {"single.mkv", "single.mp4"}) {
      const ProcessOutcome run =
          Convert(*folder_, {"clip.mp4", name, "--crf", "0", "--split", "1"});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() { delete folder_; }

  static const TempFolder& Folder() { return *folder_; }
  static std::string Path(const std::string& name) { return *folder_ / name; }

  // Makes parts parts of input named prefix-I.mkv; their names.
  static std::vector<std::string> MakeParts(const std::string& input, int parts,
                                            const std::string& prefix,
                                            std::vector<std::string> options = {"--crf", "0"}) {
    std::vector<std::string> names;
    for (int k = 0; k < parts; ++k) {
      names.push_back(prefix + "-" + std::to_string(k) + ".mkv");
      std::vector<std::string> args{"--part", std::to_string(k) + "/" + std::to_string(parts),
                                    input, names.back()};
      args.insert(args.end(), options.begin(), options.end());
      const ProcessOutcome run = Convert(Folder(), args);
      EXPECT_EQ(run.status, 0) << run.err;
    }
    return names;
  }

  static ProcessOutcome Join(std::vector<std::string> parts, const std::string& output,
                             const std::string& soundFrom = "clip.mp4") {
    parts.insert(parts.begin(), "--join");
    parts.insert(parts.end(), {"--sound-from", soundFrom, output});
    return Convert(Folder(), parts);
  }

  // The movie equals the one-machine run's of the same container in everything shown.
  static void ExpectWholeRun(const std::string& movie, const std::string& single) {
    const MovieContent expected = ReadMovie(Path(single));
    const MovieContent got = ReadMovie(Path(movie));
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(expected.times.size(), 300u);
    EXPECT_EQ(got.timeBaseDen, expected.timeBaseDen);
    EXPECT_EQ(got.times, expected.times);
    EXPECT_EQ(got.pictures, expected.pictures);
    EXPECT_EQ(got.audioStreams, 1);
    ASSERT_EQ(got.flashes.size(), 12u);
    EXPECT_EQ(got.flashes, expected.flashes);
    ASSERT_EQ(got.beeps.size(), 12u);
    EXPECT_EQ(got.beeps, expected.beeps);
    for (std::size_t k = 0; k < got.beeps.size(); ++k)
      EXPECT_NEAR(got.beeps[k] - got.flashes[k], 0, 0.0005) << "beep " << k;
  }

private:
  static TempFolder* folder_;
};

TempFolder* MovieParts::folder_ = nullptr;

struct JoinCase {
  int parts;
  const char* output; // the joined movie; its container's one-machine run is compared
};

class JoinedParts : public MovieParts, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinedParts, GiveTheOneMachineRunsMovie) {
  const JoinCase& c = GetParam();
  const std::string prefix = std::string(1, 'n').append(std::to_string(c.parts));
  const std::vector<std::string> parts = MakeParts("clip.mp4", c.parts, prefix);
  // The parts in any order: each says which it is.
  std::vector<std::string> shuffled(parts.rbegin(), parts.rend());
  const std::string output = prefix + "-" + c.output;
  const ProcessOutcome joined = Join(shuffled, output);
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.err, "");
  ExpectWholeRun(output, fs::path(c.output).extension() == ".mp4" ? "single.mp4" : "single.mkv");
}

INSTANTIATE_TEST_SUITE_P(Counts, JoinedParts,
                         ::testing::Values(JoinCase{1, "joined.mkv"}, JoinCase{2, "joined.mkv"},
                                           JoinCase{3, "joined.mkv"}, JoinCase{7, "joined.mkv"},
                                           JoinCase{3, "joined.mp4"}),
                         [](const auto& info) {
                           return std::to_string(info.param.parts) + "_" +
                                  fs::path(info.param.output).extension().string().substr(1);
                         });

TEST_F(MovieParts, PlainRunInPartsGivesTheOneStreamsMovie) {
  for (const char* split : {"2", "3"}) {
    const std::string output = std::string("split-") + split + ".mp4";
    const ProcessOutcome run =
        Convert(Folder(), {"clip.mp4", output, "--crf", "0", "--split", split});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectWholeRun(output, "single.mp4");
  }
  // No part is left beside the movie.
  for (const std::string& name : FolderNames(Folder().Path()))
    EXPECT_NE(name.rfind(".split-", 0), 0u) << name;
}

// A palette whose colours carry over from frame to frame would make each part's first frames
// differ from the one stream's: parts are refused there, and taken without the carrying over.
TEST_F(MovieParts, PaletteHeldFromFrameToFrameIsNotCutIntoParts) {
  const ProcessOutcome held =
      Convert(Folder(), {"clip.mp4", "held.mkv", "--palette", "solid", "--split", "2"});
  EXPECT_EQ(held.status, 2);
  EXPECT_EQ(held.err, "vodu-convert: clip.mp4: --palette holds colours from frame to frame here "
                      "(--hold, --dither diffuse), so its parts would not be one stream's frames; "
                      "give --hold 0 and --dither none or ordered for parts\n");
  EXPECT_EQ(::access(Path("held.mkv").c_str(), F_OK), -1);
  for (const char* split : {"1", "3"}) {
    const ProcessOutcome run =
        Convert(Folder(), {"clip.mp4", std::string("palette-") + split + ".mkv", "--palette",
                           "solid", "--hold", "0", "--crf", "0", "--split", split});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(ReadMovie(Path("palette-3.mkv")).pictures, ReadMovie(Path("palette-1.mkv")).pictures);
}

// Asks for a stop once 60 frames are done, the input's first among them: the parts run at once,
// and on a loaded machine the later ones may make their frames before part 0 makes its first
// (a run stopped then leaves no movie at all).
class StopOnceTheFirstIsMade final : public convert::ConvertObserver {
public:
  explicit StopOnceTheFirstIsMade(std::atomic<bool>& stop) : stop_(stop) {}
  void FrameDone(const convert::FrameOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    ++done_;
    firstMade_ = firstMade_ || outcome.frameNumber == 0;
    if (done_ >= 60 && firstMade_) stop_ = true;
  }

private:
  std::atomic<bool>& stop_;
  std::mutex mutex_;
  int done_ = 0;
  bool firstMade_ = false;
};

TEST_F(MovieParts, StoppedRunInPartsLeavesItsFramesFromTheFirstOn) {
  std::atomic<bool> stop{false};
  StopOnceTheFirstIsMade observer(stop);
  convert::Job job;
  job.input = Path("clip.mp4");
  job.output = Path("stopped.mp4");
  job.outputKind = convert::OutputKind::Video;
  job.crf = 0;
  job.jobs = 2;
  job.stop = &stop;
  const convert::ConvertSummary summary = convert::ConvertInParts(job, 3, Shades(), observer);
  EXPECT_TRUE(summary.interrupted);
  EXPECT_EQ(summary.fatalReason, "");
  const MovieContent expected = ReadMovie(Path("single.mp4"));
  const MovieContent got = ReadMovie(Path("stopped.mp4"));
  ASSERT_EQ(got.error, "");
  // What the movie holds: the frames from the first on, as the one stream has them.
  ASSERT_GT(got.times.size(), 0u);
  ASSERT_LT(got.times.size(), 300u);
  EXPECT_EQ(std::int64_t(got.times.size()), summary.converted);
  EXPECT_EQ(got.times, std::vector<std::int64_t>(expected.times.begin(),
                                                 expected.times.begin() + got.times.size()));
  EXPECT_EQ(got.pictures,
            std::vector<std::uint64_t>(expected.pictures.begin(),
                                       expected.pictures.begin() + got.pictures.size()));
}

// The frames in parts, written into one folder, equal a whole run's files byte for byte.
void ExpectSameFrames(const std::string& whole, const std::string& parts) {
  const std::vector<std::string> names = FolderNames(whole);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(FolderNames(parts), names);
  for (const std::string& name : names)
    EXPECT_EQ(ReadFileBytes(parts + "/" + name), ReadFileBytes(whole + "/" + name)) << name;
}

// Footage whose clock jumps 26 hours after its fourth frame: a whole run's writer repairs the
// jump (the frames after it keep their spacing from where the last one ended), and the parts,
// which carry the input's own times, join to the same frame times and pictures.
TEST_F(MovieParts, DamagedTimingJoinsAsAWholeRunRepairsIt) {
  ClipPlan plan;
  plan.format = "mpegts";
  plan.videoCodec = "libx264";
  plan.frames = 10;
  plan.lateFrom = 4;
  plan.lateSeconds = 26 * 3600;
  ASSERT_EQ(WriteClip(Path("late.ts"), plan), "");
  const ProcessOutcome single =
      Convert(Folder(), {"late.ts", "late-single.mp4", "--crf", "0", "--split", "1"});
  ASSERT_EQ(single.status, 0) << single.err;
  const ProcessOutcome joined = Join(MakeParts("late.ts", 2, "late"), "late-joined.mp4", "late.ts");
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_NE(single.err.find("late.ts: warning: damaged timing at 0:00.400 repaired\n"),
            std::string::npos)
      << single.err;
  EXPECT_EQ(joined.err, single.err);
  const MovieContent expected = ReadMovie(Path("late-single.mp4"));
  const MovieContent got = ReadMovie(Path("late-joined.mp4"));
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(expected.times.size(), 10u);
  EXPECT_LT(double(expected.times.back() - expected.times.front()) * expected.timeBaseNum /
                expected.timeBaseDen,
            60);
  EXPECT_EQ(got.timeBaseDen, expected.timeBaseDen);
  EXPECT_EQ(got.times, expected.times);
  EXPECT_EQ(got.pictures, expected.pictures);
}

// An MPEG-TS recording whose clock wraps 1.5 s after it starts is read with negative times up
// to the wrap, which mp4's edit list would cut off: the movie shows every frame, with the beeps
// on their flashes, in one stream and joined from parts.
TEST_F(MovieParts, ClockThatWrapsSoonAfterTheStartLosesNoFrame) {
  BeepClipPlan plan;
  plan.seconds = 4;
  plan.format = "mpegts";
  plan.clockStart = double(std::int64_t(1) << 33) / 90000 - 1.5;
  ASSERT_EQ(WriteBeepClip(Path("wraps.ts"), plan), "");
  const ProcessOutcome single =
      Convert(Folder(), {"wraps.ts", "wraps-single.mp4", "--crf", "0", "--split", "1"});
  ASSERT_EQ(single.status, 0) << single.err;
  const ProcessOutcome joined =
      Join(MakeParts("wraps.ts", 2, "wraps"), "wraps-joined.mp4", "wraps.ts");
  ASSERT_EQ(joined.status, 0) << joined.err;
  const MovieContent expected = ReadMovie(Path("wraps-single.mp4"));
  const MovieContent got = ReadMovie(Path("wraps-joined.mp4"));
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.times.size(), 100u);
  ASSERT_EQ(expected.flashes.size(), 4u);
  ASSERT_EQ(expected.beeps.size(), 4u);
  for (std::size_t k = 0; k < expected.beeps.size(); ++k)
    EXPECT_NEAR(expected.beeps[k] - expected.flashes[k], 0, 0.0005) << "beep " << k;
  EXPECT_EQ(got.times, expected.times);
  EXPECT_EQ(got.pictures, expected.pictures);
  EXPECT_EQ(got.beeps, expected.beeps);
}

// An MPEG-TS recording that begins in the middle of a GOP (recorded from mid-stream) holds
// frames before its first keyframe, and an open GOP's frames shown before it, that the decoder
// drops: the parts count without them, and join to the one stream's movie, also in a run in
// parts.
TEST_F(MovieParts, RecordingFromMidStreamJoinsToTheOneStreamsMovie) {
  BeepClipPlan plan;
  plan.seconds = 6;
  plan.format = "mpegts";
  ASSERT_EQ(WriteBeepClip(Path("whole.ts"), plan), "");
  // A tenth of the way in, on a transport packet's boundary.
  const std::vector<std::uint8_t> whole = ReadFileBytes(Path("whole.ts"));
  const std::size_t cut = whole.size() / 10 / 188 * 188;
  ASSERT_TRUE(
      WriteFileBytes(Path("midstream.ts"), std::span<const std::uint8_t>(whole).subspan(cut)));
  const ProcessOutcome single =
      Convert(Folder(), {"midstream.ts", "midstream-single.mp4", "--crf", "0", "--split", "1"});
  ASSERT_EQ(single.status, 0) << single.err;
  const MovieContent expected = ReadMovie(Path("midstream-single.mp4"));
  ASSERT_EQ(expected.error, "");
  ASSERT_GT(expected.times.size(), 100u);
  ASSERT_LT(expected.times.size(), 150u);
  const ProcessOutcome joined =
      Join(MakeParts("midstream.ts", 3, "midstream"), "midstream-joined.mp4", "midstream.ts");
  ASSERT_EQ(joined.status, 0) << joined.err;
  const ProcessOutcome split =
      Convert(Folder(), {"midstream.ts", "midstream-split.mp4", "--crf", "0", "--split", "2"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(split.err.find("in one stream"), std::string::npos) << split.err;
  for (const char* movie : {"midstream-joined.mp4", "midstream-split.mp4"}) {
    const MovieContent got = ReadMovie(Path(movie));
    EXPECT_EQ(got.times, expected.times) << movie;
    EXPECT_EQ(got.pictures, expected.pictures) << movie;
    EXPECT_EQ(got.beeps, expected.beeps) << movie;
  }
}

// A frame that does not decode (its first NAL unit claims more bytes than its packet holds, as
// in a file cut off within a frame) is skipped by one stream with a warning. Parts cannot cut
// such footage exactly, so a run in parts makes it in one stream: the same movie, not a failure
// (at --crf 0, so that the pictures compared are the converter's, whatever the encoder's
// threads decide).
TEST_F(MovieParts, FrameThatDoesNotDecodeIsMadeInOneStream) {
  ClipPlan plan;
  plan.format = "mp4"; // where a packet's place is that of its data
  plan.videoCodec = "libx264";
  plan.frames = 120;
  ASSERT_EQ(WriteClip(Path("undecodable.mp4"), plan), "");
  const std::vector<PacketSpan> packets = VideoPackets(Path("undecodable.mp4"));
  ASSERT_EQ(packets.size(), 120u);
  {
    std::fstream file(Path("undecodable.mp4"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(packets[80].offset);
    file.write("\x7f\xff\xff\xff", 4);
    ASSERT_TRUE(file);
  }
  const ProcessOutcome single = Convert(
      Folder(), {"undecodable.mp4", "undecodable-single.mp4", "--split", "1", "--crf", "0"});
  ASSERT_EQ(single.status, 0) << single.err;
  const ProcessOutcome split =
      Convert(Folder(), {"undecodable.mp4", "undecodable-split.mp4", "--split", "2", "--crf", "0"});
  EXPECT_EQ(split.status, 0) << split.err;
  EXPECT_NE(split.err.find("; the movie is made in one stream instead\n"), std::string::npos)
      << split.err;
  const MovieContent expected = ReadMovie(Path("undecodable-single.mp4"));
  const MovieContent got = ReadMovie(Path("undecodable-split.mp4"));
  ASSERT_EQ(expected.error, "");
  EXPECT_EQ(expected.times.size(), 119u);
  EXPECT_EQ(got.times, expected.times);
  EXPECT_EQ(got.pictures, expected.pictures);
}

// Sound that cannot be used (a Vorbis stream whose setup header is damaged) leaves the movie
// without it, told as one stream tells it, in a run in parts and in a join.
TEST_F(MovieParts, SoundLeftOutIsToldAsOneStreamTellsIt) {
  ClipPlan plan;
  plan.audioCodec = "libvorbis";
  plan.frames = 120;
  ASSERT_EQ(WriteClip(Path("mute.mkv"), plan), "");
  std::vector<std::uint8_t> bytes = ReadFileBytes(Path("mute.mkv"));
  const std::string_view marker = "\x05vorbis";
  const auto setup = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(setup, bytes.end());
  std::fill_n(setup + std::ptrdiff_t(marker.size()), 24, std::uint8_t(0xFF));
  ASSERT_TRUE(WriteFileBytes(Path("mute.mkv"), bytes));
  const ProcessOutcome single = Convert(Folder(), {"mute.mkv", "mute-single.mp4", "--split", "1"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_TRUE(single.err.starts_with("vodu-convert: mute.mkv: warning: its audio (vorbis) cannot "
                                     "be decoded: "))
      << single.err;
  EXPECT_TRUE(single.err.ends_with("; the movie is made without its sound\n")) << single.err;
  const ProcessOutcome split = Convert(Folder(), {"mute.mkv", "mute-split.mp4", "--split", "2"});
  EXPECT_EQ(split.status, 0);
  EXPECT_EQ(split.err, single.err);
  const ProcessOutcome joined =
      Join(MakeParts("mute.mkv", 2, "mute"), "mute-joined.mp4", "mute.mkv");
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.err, single.err);
  for (const char* movie : {"mute-split.mp4", "mute-joined.mp4"}) {
    const ClipFacts facts = ProbeClip(Path(movie));
    EXPECT_EQ(facts.videoPackets, 120) << movie;
    EXPECT_EQ(facts.audioCodec, "") << movie;
  }
}

TEST_F(MovieParts, FramesOfFootageInPartsAreTheWholeRunsFiles) {
  ASSERT_EQ(Convert(Folder(), {"clip.mp4", "frames-whole/"}).status, 0);
  for (int k = 0; k < 3; ++k) {
    const ProcessOutcome run =
        Convert(Folder(), {"--part", std::to_string(k) + "/3", "clip.mp4", "frames-parts/"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  ExpectSameFrames(Path("frames-whole"), Path("frames-parts"));
  EXPECT_EQ(FolderNames(Path("frames-whole")).size(), 300u);
}

TEST_F(MovieParts, FramesOfAFolderInPartsAreTheWholeRunsFiles) {
  // A sequence of 20 source frames: the first frames of the footage, renamed.
  fs::create_directory(Path("sequence"));
  ASSERT_EQ(Convert(Folder(), {"clip.mp4", "frames-source/", "--bricks", "8"}).status, 0);
  for (int k = 0; k < 20; ++k) {
    char from[64], to[64];
    std::snprintf(from, sizeof from, "frames-source/frame-vodu-%04d.png", k);
    std::snprintf(to, sizeof to, "sequence/frame-%04d.png", k);
    fs::copy_file(Path(from), Path(to));
  }
  ASSERT_EQ(Convert(Folder(), {"sequence", "--output", "sequence-whole", "--bricks", "3"}).status,
            0);
  for (int k = 0; k < 7; ++k) {
    const ProcessOutcome run = Convert(Folder(), {"--part", std::to_string(k) + "/7", "sequence",
                                                  "--output", "sequence-parts", "--bricks", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  ExpectSameFrames(Path("sequence-whole"), Path("sequence-parts"));
}

// Every part holds a frame at least: an input of fewer frames than its parts is refused for
// every part, before anything is written, and the last of as many parts as frames is that frame.
struct FewFrames {
  const char* what;
  std::vector<std::string> args; // in a folder holding clip.mkv (3 frames) and one/frame-0000.png
  std::string err;               // standard error exactly; empty for a part that is made
  const char* made;              // what the part makes, when it is made
};

class PartsOfFewFrames : public ::testing::TestWithParam<FewFrames> {};

TEST_P(PartsOfFewFrames, AreRefusedOrMadeWithOneFrameAtLeast) {
  const FewFrames& c = GetParam();
  TempFolder folder;
  ClipPlan plan;
  plan.frames = 3;
  ASSERT_EQ(WriteClip(folder / "clip.mkv", plan), "");
  fs::create_directory(folder / "one");
  ASSERT_TRUE(WriteFileBytes(folder / "one/frame-0000.png", EncodePng(NoisePicture(8, 6, 6, 8))));
  const std::vector<std::string> before = FolderNames(folder.Path());
  const ProcessOutcome run = Convert(folder, c.args);
  EXPECT_EQ(run.err, c.err);
  if (!c.err.empty()) {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(FolderNames(folder.Path()), before);
    return;
  }
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(ProbeClip(folder / c.made).videoPackets, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PartsOfFewFrames,
    ::testing::Values(
        FewFrames{"more_parts_than_frames",
                  {"--part", "5/8", "clip.mkv", "part.mkv"},
                  "vodu-convert: clip.mkv: it has 3 frames, fewer than its 8 parts\n",
                  nullptr},
        FewFrames{"still_in_two",
                  {"--part", "0/2", "one/frame-0000.png", "part.mkv"},
                  "vodu-convert: one/frame-0000.png: it has 1 frame, fewer than its 2 parts\n",
                  nullptr},
        FewFrames{"folder_of_one_in_two",
                  {"--part", "1/2", "one", "--output", "out"},
                  "vodu-convert: one: it has 1 frame, fewer than its 2 parts\n",
                  nullptr},
        FewFrames{"last_of_three", {"--part", "2/3", "clip.mkv", "part.mkv"}, "", "part.mkv"}),
    [](const auto& info) { return std::string(info.param.what); });

// The plain run's parts: one for each 7 processors, of 750 frames at least; --split N's parts of
// 50 frames at least; a movie of anything but footage, or with colours held from frame to
// frame, in one stream.
TEST(SplitRule, PartsByProcessorsAndLength) {
  struct Case {
    int cores;
    int split; // --split, 0 for none
    std::int64_t frames;
    int parts;
  };
  const Case cases[] = {
      {1, 0, 100000, 1},  {8, 0, 100000, 1},  {13, 0, 100000, 1},    {14, 0, 100000, 2},
      {15, 0, 100000, 2}, {32, 0, 100000, 4}, {1024, 0, 100000, 99}, {15, 0, 1499, 1},
      {15, 0, 1500, 2},   {32, 0, 2249, 2},   {15, 0, 10, 1},        {8, 4, 200, 4},
      {8, 4, 199, 3},     {15, 2, 99, 1},     {4, 1, 100000, 1},
  };
  for (const Case& c : cases) {
    convert::Job job;
    job.input = "clip.mp4";
    job.output = "out.mp4";
    job.outputKind = convert::OutputKind::Video;
    job.split = c.split;
    const int chosen = convert::SplitParts(job, c.cores);
    EXPECT_EQ(convert::PartsFor(job, chosen, c.frames), c.parts)
        << c.cores << " processors, split " << c.split << ", " << c.frames << " frames";
  }
  convert::Job job;
  job.input = "clip.mp4";
  job.output = "out.mp4";
  job.outputKind = convert::OutputKind::Video;
  job.palette = "solid";
  EXPECT_EQ(convert::SplitParts(job, 64), 1); // held colours
  job.mapping.hold = 0;
  EXPECT_EQ(convert::SplitParts(job, 64), 9);
  job.outputKind = convert::OutputKind::Gif;
  EXPECT_EQ(convert::SplitParts(job, 64), 1);
}

// A plain run's look at the footage's length: footage with frames enough for the default parts
// is left to them with nothing made, as many parts as fit in memory beside one another; shorter
// footage, or footage whose parts would not fit, is made in one stream by the same run.
TEST(SplitRule, LookAtTheLengthLeavesLongFootageToTheParts) {
  struct Case {
    int frames;
    std::uint64_t memoryLimit; // 0: the machine's
    int parts;                 // what the look leaves to the parts; 0: made in one stream
  };
  // 120 MiB holds the program and one tiny movie's frames and encoder, not two.
  const Case cases[] = {{1500, 0, 2}, {1499, 0, 0}, {1500, std::uint64_t(120) << 20, 0}};
  TempFolder folder;
  for (const Case& c : cases) {
    ClipPlan plan;
    plan.format = "mp4";
    plan.videoCodec = "libx264";
    plan.audioCodec = nullptr;
    plan.width = plan.height = 16;
    plan.frames = c.frames;
    plan.rateNum = 25;
    const std::string clip = folder / ("clip-" + std::to_string(c.frames) + ".mp4");
    if (!fs::exists(clip)) {
      ASSERT_EQ(WriteClip(clip, plan), "");
    }
    convert::Job job;
    job.input = clip;
    job.output = folder / "out.mp4";
    job.outputKind = convert::OutputKind::Video;
    job.jobs = 2;
    job.splitFrom = 3;
    job.memoryLimit = c.memoryLimit;
    RecordingObserver observer;
    const convert::ConvertSummary summary = convert::Convert(job, Shades(), observer);
    const std::string row =
        std::to_string(c.frames) + " frames, limit " + std::to_string(c.memoryLimit >> 20) + " MiB";
    EXPECT_EQ(summary.fatalReason, "") << row;
    EXPECT_EQ(summary.longEnoughToSplit, c.parts) << row;
    EXPECT_EQ(summary.converted, c.parts > 0 ? 0 : c.frames) << row;
    EXPECT_EQ(fs::exists(job.output), c.parts == 0) << row;
    fs::remove(job.output);
  }
}

struct BadJoin {
  const char* what;
  std::vector<std::string> parts; // of those made by the test: "a-I" of clip.mp4 in 3 parts,
                                  // "b-I" of other.mp4, "c-I" at another crf, "d-I" of 2 parts
  std::string err;                // standard error exactly
};

class BadJoins : public MovieParts, public ::testing::WithParamInterface<BadJoin> {
protected:
  static void SetUpTestSuite() {
    MovieParts::SetUpTestSuite();
    MakeParts("clip.mp4", 3, "a");
    MakeParts("other.mp4", 3, "b");
    MakeParts("clip.mp4", 3, "c", {"--crf", "30"});
    MakeParts("clip.mp4", 2, "d");
    fs::copy_file(Path("a-1.mkv"), Path("a-1-again.mkv"));
    fs::copy_file(Path("a-1.mkv"), Path("a-1-cut.mkv"));
    fs::resize_file(Path("a-1-cut.mkv"), fs::file_size(Path("a-1-cut.mkv")) / 2);
  }
};

TEST_P(BadJoins, AreRefusedNamingThePartAndWriteNothing) {
  const BadJoin& c = GetParam();
  ASSERT_TRUE(WriteFileText(Path("kept.mp4"), "an older movie\n"));
  const std::vector<std::string> before = FolderNames(Folder().Path());
  const ProcessOutcome run = Join(c.parts, "kept.mp4");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(FolderNames(Folder().Path()), before);
  EXPECT_EQ(ReadFileText(Path("kept.mp4")), "an older movie\n");
}

TEST_F(BadJoins, OutputThatWouldReplaceAPartOrTheInputIsRefused) {
  fs::copy_file(Path("a-0.mkv"), Path("a-0-copy.mkv"), fs::copy_options::overwrite_existing);
  const std::vector<std::uint8_t> part = ReadFileBytes(Path("a-0-copy.mkv"));
  ProcessOutcome run = Join({"a-0-copy.mkv", "a-1.mkv", "a-2.mkv"}, "a-0-copy.mkv");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vodu-convert: a-0-copy.mkv: the output would replace the part a-0-copy.mkv\n");
  EXPECT_EQ(ReadFileBytes(Path("a-0-copy.mkv")), part);
  run = Join({"a-0.mkv", "a-1.mkv", "a-2.mkv"}, "clip.mp4");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vodu-convert: clip.mp4: the output would replace the input\n");
  // The movie's name left out: the last part would be taken for it.
  run = Convert(Folder(),
                {"--join", "a-0.mkv", "a-1.mkv", "a-0-copy.mkv", "--sound-from", "clip.mp4"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vodu-convert: a-0-copy.mkv: the output would replace a part made by "
                     "vodu-convert --part; the joined movie's name comes last, after --sound-from "
                     "INPUT\n");
  EXPECT_EQ(ReadFileBytes(Path("a-0-copy.mkv")), part);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadJoins,
    ::testing::Values(
        BadJoin{"missing",
                {"a-0.mkv", "a-2.mkv"},
                "vodu-convert: part 1 of 3: missing: none of the parts given is it\n"},
        BadJoin{"repeated",
                {"a-0.mkv", "a-1.mkv", "a-1-again.mkv", "a-2.mkv"},
                "vodu-convert: a-1-again.mkv: part 1 of 3 again (a-1.mkv is it too)\n"},
        BadJoin{"other_input",
                {"a-0.mkv", "b-1.mkv", "a-2.mkv"},
                "vodu-convert: b-1.mkv: made of another input than clip.mp4\n"},
        BadJoin{"other_settings",
                {"a-0.mkv", "a-1.mkv", "c-2.mkv"},
                "vodu-convert: c-2.mkv: made with other settings (libx264 crf 30 preset medium, "
                "6 x 4 bricks) than a-0.mkv (libx264 crf 0 preset medium, 6 x 4 bricks)\n"},
        BadJoin{"other_count",
                {"a-0.mkv", "d-1.mkv", "a-2.mkv"},
                "vodu-convert: d-1.mkv: one of 2 parts, where a-0.mkv is one of 3\n"},
        BadJoin{"cut_short",
                {"a-0.mkv", "a-1-cut.mkv", "a-2.mkv"},
                "vodu-convert: a-1-cut.mkv: cut short: it holds 49 of its 100 frames\n"},
        BadJoin{"not_a_part",
                {"a-0.mkv", "clip.mp4", "a-2.mkv"},
                "vodu-convert: clip.mp4: not a part made by vodu-convert --part (Invalid data "
                "found when processing input (EBML header parsing failed))\n"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace vodu::testing
