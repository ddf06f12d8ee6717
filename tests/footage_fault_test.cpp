// Footage that cannot be converted, and outputs that cannot be created or written to the end (a
// full device): each gives the file at fault and a reason, and leaves nothing under the output
// name, not even a temporary file. Damage in the middle of a clip is a warning, and the frames
// around it are converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/memory_budget.h"
#include "media/failure.h"
#include "media/footage_writer.h"
#include "media/gif_writer.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vodu::media {
void PrintTo(const Failure& failure, std::ostream* os) {
  *os << int(failure.step) << " \"" << Describe(failure) << "\"";
}
} // namespace vodu::media

namespace vodu::convert {
namespace {

using testing::ClipPlan;
using testing::RecordingObserver;
using testing::Shades;
using testing::TempFolder;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

ClipPlan Mp4Clip() {
  ClipPlan plan;
  plan.format = "mp4";
  plan.videoCodec = "libx264";
  plan.frames = 8;
  return plan;
}

enum class Child {
  None,         // the run in the test itself
  Unprivileged, // permission bits do not stop root: the run as an ordinary user, in a child
  SmallFiles,   // a child whose files cannot grow past SmallFileBytes, as on a full device
};

constexpr rlim_t SmallFileBytes = 1500;

// Makes the input (in.*) and, where the case needs it, the folder the output goes into.
using Setup = std::function<std::string(const TempFolder& folder)>;

struct FatalCase {
  const char* what;
  const char* input;  // name in the folder
  Setup setup;        // returns an error, empty on success
  const char* output; // name in the folder
  OutputKind kind;
  Child child;                   // where the run goes
  bool outputAtFault;            // the output, not the input, is named
  const char* reason;            // the start of the reason
  std::uint64_t memoryLimit = 0; // bytes one frame may take; 0: what the machine allows
  BrickCount bricks{};           // --bricks; 0 x 0: the default
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

std::string TextFile(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "this is not a video\n");
  return {};
}

std::string TruncatedMp4(const TempFolder& folder) {
  // mp4's index (moov) comes at the end: a clip cut in half has none.
  if (std::string e = testing::WriteClip(folder / "in.mp4", Mp4Clip()); !e.empty()) return e;
  std::filesystem::resize_file(folder / "in.mp4",
                               std::filesystem::file_size(folder / "in.mp4") / 2);
  return {};
}

std::string AudioOnly(const TempFolder& folder) {
  ClipPlan plan;
  plan.videoCodec = nullptr;
  return testing::WriteClip(folder / "in.mkv", plan);
}

std::string GoodClip(const TempFolder& folder) {
  return testing::WriteClip(folder / "in.mkv", ClipPlan{});
}

std::string GoodClipReadOnlyFolder(const TempFolder& folder) {
  if (std::string e = GoodClip(folder); !e.empty()) return e;
  ::mkdir((folder / "locked").c_str(), 0777);
  ::chmod((folder / "locked").c_str(), 0555);
  return {};
}

std::string Nothing(const TempFolder&) { return {}; }

// A playlist named like a video, naming a clip elsewhere by its full path: read, it would pull in
// any file (or address) it names.
std::string PlaylistOfAnotherFile(const TempFolder& folder) {
  if (std::string e = GoodClip(folder); !e.empty()) return e;
  WriteText(folder / "in.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                   (folder / "in.mkv") + "\n#EXT-X-ENDLIST\n");
  return {};
}

// A FIFO that nobody writes to: opening it for reading the ordinary way would wait for ever.
std::string Fifo(const TempFolder& folder) {
  return ::mkfifo((folder / "in.mp4").c_str(), 0666) == 0 ? "" : "mkfifo failed";
}

// A device that never ends, reached through a link with a video's name.
std::string EndlessDevice(const TempFolder& folder) {
  return ::symlink("/dev/zero", (folder / "in.mp4").c_str()) == 0 ? "" : "symlink failed";
}

class FootageFatal : public ::testing::TestWithParam<FatalCase> {};

// The run in a child when it must not be root, so that dropping the rights stays there. The
// child reports the fatal file (0: input, 1: output, 2: none) and the reason.
struct ChildResult {
  int atFault = -1;
  std::string reason;
};

ChildResult RunFatal(const FatalCase& c, const TempFolder& folder) {
  Job job;
  job.input = folder / c.input;
  job.output = folder / c.output;
  job.outputKind = c.kind;
  job.jobs = 2;
  job.memoryLimit = c.memoryLimit;
  job.bricks = c.bricks;
  auto run = [&] {
    RecordingObserver observer;
    const ConvertSummary summary = Convert(job, Shades(), observer);
    ChildResult result;
    result.atFault = summary.fatalFile.empty()         ? 2
                     : summary.fatalFile == job.output ? 1
                     : summary.fatalFile == job.input  ? 0
                                                       : 3;
    result.reason = summary.fatalReason;
    return result;
  };
  if (c.child == Child::None || (c.child == Child::Unprivileged && ::geteuid() != 0)) return run();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (c.child == Child::Unprivileged && !testing::DropRootRights())
      _exit(testing::CannotDropRights);
    if (c.child == Child::SmallFiles) {
      std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
      const rlimit limit{SmallFileBytes, SmallFileBytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(101);
    }
    const ChildResult result = run();
    const std::string text = std::to_string(result.atFault) + result.reason;
    _exit(::write(fds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 101);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return {};
  return {text[0] - '0', text.substr(1)};
}

TEST_P(FootageFatal, NamesTheFileAndLeavesNothing) {
  const FatalCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(c.setup(folder), "");
  const std::vector<std::string> before = testing::FolderNames(folder.Path());
  // The unprivileged child must reach the folder.
  ::chmod(folder.Path().c_str(), 0777);

  const ChildResult result = RunFatal(c, folder);
  EXPECT_EQ(result.atFault, c.outputAtFault ? 1 : 0);
  EXPECT_TRUE(result.reason.starts_with(c.reason)) << result.reason;
  EXPECT_EQ(testing::FolderNames(folder.Path()), before);
  if (std::filesystem::is_directory(folder / "locked")) {
    EXPECT_TRUE(std::filesystem::is_empty(folder / "locked"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageFatal,
    ::testing::Values(
        FatalCase{"text_file_named_mp4", "in.mp4", TextFile, "out.mp4", OutputKind::Video,
                  Child::None, false, "Invalid data found when processing input"},
        FatalCase{"truncated_mp4", "in.mp4", TruncatedMp4, "out.mp4", OutputKind::Video,
                  Child::None, false,
                  "Invalid data found when processing input (moov atom not found)"},
        FatalCase{"audio_only", "in.mkv", AudioOnly, "out.mp4", OutputKind::Video, Child::None,
                  false, "no video stream"},
        FatalCase{"playlist_of_another_file", "in.mp4", PlaylistOfAnotherFile, "out.mp4",
                  OutputKind::Video, Child::None, false, "it refers to another file or address ("},
        FatalCase{"fifo_input", "in.mp4", Fifo, "out.mp4", OutputKind::Video, Child::None, false,
                  "not a regular file"},
        FatalCase{"endless_device_input", "in.mp4", EndlessDevice, "out.gif", OutputKind::Gif,
                  Child::None, false, "not a regular file"},
        FatalCase{"folder_as_input", "in.mp4",
                  [](const TempFolder& f) {
                    return ::mkdir((f / "in.mp4").c_str(), 0777) == 0 ? "" : "mkdir failed";
                  },
                  "out.mp4", OutputKind::Video, Child::None, false, "a folder, not a file"},
        FatalCase{"missing_input", "in.mkv", Nothing, "out.gif", OutputKind::Gif, Child::None,
                  false, "No such file or directory"},
        // A 64 x 48 clip where one frame may take less than its decoding needs, then less
        // than its mosaic needs besides: refused before anything is decoded or written.
        FatalCase{"frames_beyond_the_memory_limit", "in.mkv", GoodClip, "out.mp4",
                  OutputKind::Video, Child::None, false,
                  "not enough memory for its frames of 64 x 48 pixels",
                  64 * 48 * FootageBytesPerPixel - 1},
        FatalCase{"mosaic_beyond_the_memory_limit", "in.mkv", GoodClip, "out.gif", OutputKind::Gif,
                  Child::None, false, "not enough memory for its mosaic",
                  64 * 48 * FootageBytesPerPixel + 1000},
        // One brick more across than libx264 and libvpx-vp9 take: refused before any work.
        FatalCase{"mosaic_wider_than_libx264", "in.mkv", GoodClip, "out.mp4", OutputKind::Video,
                  Child::None, true,
                  "a mosaic of 1025 x 2 bricks is too large for libx264 (at most 1024 on a side)",
                  0, BrickCount{1025, 2}},
        FatalCase{"mosaic_taller_than_libvpx_vp9", "in.mkv", GoodClip, "out.webm",
                  OutputKind::Video, Child::None, true,
                  "a mosaic of 2 x 1025 bricks is too large for libvpx-vp9 (at most 1024 on a "
                  "side)",
                  0, BrickCount{2, 1025}},
        FatalCase{"unknown_video_extension", "in.mkv", GoodClip, "out.avi", OutputKind::Video,
                  Child::None, true, "not a video file name"},
        FatalCase{"output_folder_missing", "in.mkv", GoodClip, "gone/out.mp4", OutputKind::Video,
                  Child::None, true, "the file cannot be created: No such file"},
        FatalCase{"read_only_folder_video", "in.mkv", GoodClipReadOnlyFolder, "locked/out.mp4",
                  OutputKind::Video, Child::Unprivileged, true,
                  "the file cannot be created: Permission denied"},
        FatalCase{"read_only_folder_gif", "in.mkv", GoodClipReadOnlyFolder, "locked/out.gif",
                  OutputKind::Gif, Child::Unprivileged, true,
                  "the file cannot be created: Permission denied"},
        FatalCase{"read_only_folder_still", "in.mkv", GoodClipReadOnlyFolder, "locked/out.png",
                  OutputKind::Still, Child::Unprivileged, true, "the file cannot be created"},
        FatalCase{"full_device_video", "in.mkv", GoodClip, "out.mp4", OutputKind::Video,
                  Child::SmallFiles, true, "writing the file failed: File too large"},
        FatalCase{"full_device_gif", "in.mkv", GoodClip, "out.gif", OutputKind::Gif,
                  Child::SmallFiles, true, "writing the file failed: File too large"},
        FatalCase{"read_only_folder_frames", "in.mkv", GoodClipReadOnlyFolder, "locked",
                  OutputKind::Frames, Child::Unprivileged, true,
                  "cannot be written: Permission denied"}),
    [](const auto& info) { return std::string(info.param.what); });

// Damage inside a clip: the run goes on past it with a warning, and the movie holds the frames
// that decode.
struct DamageCase {
  const char* what;
  std::function<void(const std::string& path)> damage;
  int framesAtLeast;
  int framesAtMost;
  const char* warning; // a part of the warning; empty: none is required
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class FootageDamage : public ::testing::TestWithParam<DamageCase> {};

void Scramble(const std::string& path, int packet) {
  const std::vector<testing::PacketSpan> spans = testing::VideoPackets(path);
  ASSERT_GT(int(spans.size()), packet);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const testing::PacketSpan& span = spans[std::size_t(packet)];
  file.seekp(span.offset + span.size / 2);
  for (int k = 0; k < 16; ++k)
    file.put(char(0x5A ^ k));
}

TEST_P(FootageDamage, IsAWarningAndTheRunGoesOn) {
  const DamageCase& c = GetParam();
  TempFolder folder;
  ClipPlan plan;
  plan.frames = 10;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", plan), "");
  c.damage(folder / "in.mkv");
  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "out.mp4";
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "");
  EXPECT_GE(summary.converted, c.framesAtLeast);
  EXPECT_LE(summary.converted, c.framesAtMost);
  EXPECT_EQ(testing::ProbeClip(job.output).videoPackets, summary.converted);
  if (*c.warning != 0) {
    ASSERT_FALSE(observer.warnings.empty());
    EXPECT_TRUE(observer.warnings.front().starts_with(job.input + ": warning: "))
        << observer.warnings.front();
    EXPECT_NE(observer.warnings.front().find(c.warning), std::string::npos)
        << observer.warnings.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FootageDamage,
                         ::testing::Values(DamageCase{"scrambled_frame",
                                                      [](const std::string& p) { Scramble(p, 4); },
                                                      9, 10, "damaged"},
                                           DamageCase{"cut_after_six_frames",
                                                      [](const std::string& p) {
                                                        const auto spans = testing::VideoPackets(p);
                                                        std::filesystem::resize_file(
                                                            p, std::uintmax_t(spans.at(6).offset));
                                                      },
                                                      6, 6, ""}),
                         [](const auto& info) { return std::string(info.param.what); });

// Damaged timing that a muxer would refuse (times going back, a step that its 31-bit sample
// durations cannot hold, a jump of a day) is repaired before the muxer, with a warning naming the
// input and the place: every frame is in the movie, and the movie is as long as its frames.
struct TimingCase {
  const char* what;
  std::function<std::string(const std::string& path)> make; // returns an error, empty on success
  const char* input;
  const char* output;
  int frames;
  const char* place;     // the start of the first place told, "0:00.400"
  double longestSeconds; // the movie's video may last no longer
  double audioAtLeast;   // seconds of sound the movie keeps; 0: no sound is checked
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.what; }

ClipPlan TsClip() {
  ClipPlan plan;
  plan.format = "mpegts";
  plan.videoCodec = "libx264";
  plan.frames = 10;
  return plan;
}

class FootageTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(FootageTiming, IsRepairedWithAWarning) {
  const TimingCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(c.make(folder / c.input), "");
  Job job;
  job.input = folder / c.input;
  job.output = folder / c.output;
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "");
  EXPECT_EQ(summary.converted, c.frames);
  const testing::ClipFacts facts = testing::ProbeClip(job.output);
  EXPECT_EQ(facts.videoPackets, c.frames);
  EXPECT_GT(facts.videoSeconds, 0);
  EXPECT_LE(facts.videoSeconds, c.longestSeconds);
  EXPECT_GE(facts.audioSeconds, c.audioAtLeast);
  ASSERT_FALSE(observer.warnings.empty());
  const std::string& first = observer.warnings.front();
  EXPECT_TRUE(first.starts_with(job.input + ": warning: damaged timing at " + c.place)) << first;
  EXPECT_TRUE(first.ends_with(" repaired")) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageTiming,
    ::testing::Values(
        // Legal, but a frame every 1,000,000 s: no mp4 sample may last that long. The frames
        // come one period of the rate the container guesses apart.
        TimingCase{"a_million_seconds_a_frame",
                   [](const std::string& path) {
                     ClipPlan plan;
                     plan.audioCodec = nullptr;
                     plan.rateNum = 1;
                     plan.rateDen = 1000000;
                     return testing::WriteClip(path, plan);
                   },
                   "in.mkv", "out.mp4", 6, "0:0", 60, 0},
        TimingCase{"a_jump_of_26_hours",
                   [](const std::string& path) {
                     ClipPlan plan = TsClip();
                     plan.lateFrom = 4;
                     plan.lateSeconds = 26 * 3600;
                     return testing::WriteClip(path, plan);
                   },
                   "in.ts", "out.mov", 10, "0:00.400 repaired", 1.5, 0.9},
        // Two recordings joined: the second's times, the sound's too, start again from 0.
        TimingCase{"times_going_back_in_the_sound",
                   [](const std::string& path) {
                     if (std::string e = testing::WriteClip(path, TsClip()); !e.empty()) return e;
                     if (std::string e = testing::WriteClip(path + ".2", TsClip()); !e.empty())
                       return e;
                     return testing::AppendFile(path, path + ".2");
                   },
                   "in.ts", "out.mkv", 20, "0:01.0", 2.5, 1.8},
        // A stereo recording joined by a mono one: the sound, re-encoded, changes its channels
        // midway, and the resampler is made anew for them.
        TimingCase{"stereo_joined_by_mono",
                   [](const std::string& path) {
                     ClipPlan plan = TsClip();
                     if (std::string e = testing::WriteClip(path, plan); !e.empty()) return e;
                     plan.channels = 1;
                     if (std::string e = testing::WriteClip(path + ".2", plan); !e.empty())
                       return e;
                     return testing::AppendFile(path, path + ".2");
                   },
                   "in.ts", "out.webm", 20, "0:01.0", 2.5, 1.8}),
    [](const auto& info) { return std::string(info.param.what); });

// Sound that can be neither copied nor re-encoded leaves the movie without sound, told, and the
// picture is made: a Vorbis stream whose setup header (in the container's codec data) is
// damaged decodes to nothing; 65 channels of PCM are more than the resampler takes.
struct SoundCase {
  const char* what;
  std::function<std::string(const std::string& path)> make; // returns an error, empty on success
  const char* warning; // the start of the warning after "in.mkv: warning: "
  std::vector<const char*> outputs;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.what; }

class FootageSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(FootageSound, ThatCannotBeUsedIsLeftOutWithAWarning) {
  const SoundCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(c.make(folder / "in.mkv"), "");
  for (const char* output : c.outputs) {
    Job job;
    job.input = folder / "in.mkv";
    job.output = folder / output;
    job.jobs = 2;
    RecordingObserver observer;
    const ConvertSummary summary = Convert(job, Shades(), observer);
    ASSERT_EQ(summary.fatalReason, "") << output;
    EXPECT_EQ(summary.converted, ClipPlan{}.frames);
    const testing::ClipFacts facts = testing::ProbeClip(job.output);
    EXPECT_EQ(facts.videoPackets, ClipPlan{}.frames);
    EXPECT_EQ(facts.audioCodec, "") << output;
    ASSERT_EQ(observer.warnings.size(), 1u) << output;
    const std::string& warning = observer.warnings.front();
    EXPECT_TRUE(warning.starts_with(job.input + ": warning: " + c.warning)) << warning;
    EXPECT_TRUE(warning.ends_with("; the movie is made without its sound")) << warning;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageSound,
    ::testing::Values(SoundCase{"vorbis_with_a_damaged_setup_header",
                                [](const std::string& path) {
                                  ClipPlan plan;
                                  plan.audioCodec = "libvorbis";
                                  if (std::string e = testing::WriteClip(path, plan); !e.empty())
                                    return e;
                                  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
                                  const std::string_view marker = "\x05vorbis";
                                  const auto setup = std::search(bytes.begin(), bytes.end(),
                                                                 marker.begin(), marker.end());
                                  if (setup == bytes.end()) return std::string("no setup header");
                                  std::fill_n(setup + std::ptrdiff_t(marker.size()), 24,
                                              std::uint8_t(0xFF));
                                  return std::string(
                                      testing::WriteFileBytes(path, bytes) ? "" : "cannot write");
                                },
                                "its audio (vorbis) cannot be decoded: ",
                                {"out.mkv", "out.mp4"}},
                      SoundCase{"more_channels_than_the_resampler_takes",
                                [](const std::string& path) {
                                  ClipPlan plan;
                                  plan.audioCodec = "pcm_s16le";
                                  plan.channels = 65;
                                  return testing::WriteClip(path, plan);
                                },
                                // .mkv carries PCM as it is; .mp4 takes it re-encoded.
                                "the sound cannot be resampled: ",
                                {"out.mp4"}}),
    [](const auto& info) { return std::string(info.param.what); });

// The program's texts for media's failures, word for word.
struct FailureText {
  media::Failure failure;
  const char* text;
};

media::Failure Sized(media::Failure::Step step, int width, int height, const char* subject = "") {
  media::Failure f = media::Failure::Of(step, subject);
  f.width = width;
  f.height = height;
  return f;
}

media::Failure Logged(media::Failure::Step step, int error, const char* message,
                      const char* subject = "") {
  media::Failure f = media::Failure::Of(step, subject);
  f.error = error;
  f.message = message;
  return f;
}

TEST(MediaFailure, DescribeWordsEachAsTheProgramSaysIt) {
  using Step = media::Failure::Step;
  using media::Failure;
  const FailureText cases[] = {
      {Failure{}, ""},
      {Failure::System(Step::Open, ENOENT), "No such file or directory"},
      {Failure::Of(Step::Folder), "a folder, not a file"},
      {Failure::Of(Step::RefersElsewhere, "/etc/passwd"),
       "it refers to another file or address (/etc/passwd), which is not read"},
      {Logged(Step::Demux, AVERROR_INVALIDDATA, "moov atom not found"),
       "Invalid data found when processing input (moov atom not found)"},
      // A message that only repeats the error's text is not said twice.
      {Logged(Step::Demux, AVERROR_INVALIDDATA, "Invalid data found when processing input"),
       "Invalid data found when processing input"},
      {Failure::Of(Step::FormatNotRead, "Tele-typewriter"),
       "its format is not one that is read (Tele-typewriter)"},
      {Failure::Of(Step::NoVideoStream), "no video stream"},
      {Failure::Of(Step::NoDecoder, "vp6"), "no decoder for its video (vp6)"},
      {Sized(Step::FramesTooLarge, 64, 48), "not enough memory for its frames of 64 x 48 pixels"},
      {Sized(Step::FrameMemory, 8, 6), "not enough memory for a frame of 8 x 6 pixels"},
      {Failure::Of(Step::OutOfMemory), "Cannot allocate memory"},
      {Failure::Of(Step::ContainerMissing, "webm"), "the webm container is not available"},
      {Failure::Of(Step::EncoderMissing, "libx264"), "encoder libx264 is not available"},
      {Failure::Of(Step::NoPreset, "fastest"), "libx264 has no preset fastest"},
      {Sized(Step::TooLarge, 16400, 16, "libx264"),
       "frames of 16400 x 16 pixels are too large for libx264"},
      {Logged(Step::EncoderCannotStart, AVERROR(EINVAL), "width not divisible by 2", "libx264"),
       "libx264 cannot start: Invalid argument (width not divisible by 2)"},
      {Logged(Step::Encode, AVERROR_EXTERNAL, "", "libx264"),
       "libx264 failed: Generic error in an external library"},
      {Failure::Of(Step::AudioNoDecoder, "cook"), "its audio (cook) cannot be decoded"},
      {Logged(Step::AudioEncoderCannotStart, AVERROR(EINVAL), "", "aac"),
       "encoder aac cannot start: Invalid argument"},
      {Logged(Step::Filter, AVERROR(ENOMEM), ""), "the GIF filters failed: Cannot allocate memory"},
      {Failure::Of(Step::NoPaletteFrame), "no frame to make a palette from"},
      {Failure::System(Step::Write, ENOSPC), "writing the file failed: No space left on device"},
      {Logged(Step::Mux, AVERROR(EINVAL), ""),
       "the container could not be written: Invalid argument"},
  };
  for (const FailureText& c : cases)
    EXPECT_EQ(media::Describe(c.failure), c.text);
}

// The reader's failures reach the caller as values: the step, what it names, and the
// libraries' or the system's error.
TEST(MediaFailure, ReaderReturnsWhatFailed) {
  using Step = media::Failure::Step;
  using media::Failure;
  TempFolder folder;
  ASSERT_EQ(GoodClip(folder), "");
  ASSERT_EQ(TruncatedMp4(folder), "");
  ::mkdir((folder / "folder.mp4").c_str(), 0777);
  ::mkfifo((folder / "fifo.mp4").c_str(), 0666);
  WriteText(folder / "text.bin", "this is not a video\n");
  WriteText(folder / "list.mp4", "ffconcat version 1.0\nfile in.mkv\n");
  WriteText(folder / "subtitles.mp4", "[Script Info]\nScriptType: v4.00+\n\n[Events]\n");
  ClipPlan audio;
  audio.videoCodec = nullptr;
  ASSERT_EQ(testing::WriteClip(folder / "audio.mkv", audio), "");
  Failure invalid = Failure::Of(Step::Demux);
  invalid.error = AVERROR_INVALIDDATA;
  Failure noIndex = invalid;
  noIndex.message = "moov atom not found";
  Failure tooLarge = Failure::Of(Step::FramesTooLarge);
  tooLarge.width = 64;
  tooLarge.height = 48;
  const struct {
    const char* name;
    Failure failure;
    std::int64_t maxPixels = 0;
  } cases[] = {
      {"missing.mkv", Failure::System(Step::Open, ENOENT)},
      {"folder.mp4", Failure::Of(Step::Folder)},
      {"fifo.mp4", Failure::Of(Step::NotRegular)},
      {"text.bin", invalid},
      {"in.mp4", noIndex},
      {"list.mp4", Failure::Of(Step::RefersElsewhere, "a concat list")},
      {"subtitles.mp4", Failure::Of(Step::FormatNotRead, "SSA (SubStation Alpha) subtitle")},
      {"audio.mkv", Failure::Of(Step::NoVideoStream)},
      {"in.mkv", tooLarge, 64 * 48 - 1},
  };
  for (const auto& c : cases) {
    Failure failure;
    EXPECT_EQ(media::FootageReader::Open(folder / c.name, failure, c.maxPixels), nullptr) << c.name;
    EXPECT_EQ(failure, c.failure) << c.name;
  }
  Failure failure;
  EXPECT_NE(media::FootageReader::Open(folder / "in.mkv", failure), nullptr);
  EXPECT_EQ(failure, Failure{});
}

// The writers' failures reach the caller as values: the step, and the system's reason.
TEST(MediaFailure, WritersReturnWhatFailed) {
  using Step = media::Failure::Step;
  TempFolder folder;
  const std::string name = folder / "out.bin";
  WriteText(name, "");
  const int readOnly = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  const int writable = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writable, 0);
  media::VideoSettings settings;
  settings.width = 64;
  settings.height = 48;
  media::Failure failure;

  // The header's write or, when it waits in the output's buffer, the trailer's meets the
  // refusal.
  auto writer = media::FootageWriter::Open(readOnly, settings, nullptr, failure);
  EXPECT_EQ(writer ? writer->Finish() : failure, media::Failure::System(Step::Write, EBADF));

  settings.preset = "fastest";
  EXPECT_EQ(media::FootageWriter::Open(writable, settings, nullptr, failure), nullptr);
  EXPECT_EQ(failure.step, Step::EncoderCannotStart);
  EXPECT_EQ(failure.subject, "libx264");
  EXPECT_EQ(failure.error, AVERROR(EINVAL));

  auto palette = media::PaletteMaker::Open(64, 48, failure);
  ASSERT_NE(palette, nullptr) << media::Describe(failure);
  platform::Image colours;
  EXPECT_EQ(palette->Finish(colours), media::Failure::Of(Step::NoPaletteFrame));
  ASSERT_TRUE(colours.Create(16, 16, 32));
  auto gif = media::GifWriter::Open(readOnly, 64, 48, colours, failure);
  ASSERT_NE(gif, nullptr) << media::Describe(failure);
  platform::Image mosaic;
  ASSERT_TRUE(mosaic.Create(64, 48, 32));
  gif->Write(mosaic, 0);
  EXPECT_EQ(gif->Finish(1), media::Failure::System(Step::Write, EBADF));
  ::close(readOnly);
  ::close(writable);
}

} // namespace
} // namespace vodu::convert
