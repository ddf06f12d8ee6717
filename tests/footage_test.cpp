// Footage through ConvertFootage: clips made here with FFmpeg's libraries (flat quadrants that
// change every frame, a sine on the audio track) converted to each kind of output and read
// back with libavformat: codec, size, frame count, rate and audio length as the input gives
// them. The frame folder written from a clip equals, byte for byte, the engine's own rendering
// of the decoded frames reduced to the brick count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "engine/brick_count.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "media/footage_reader.h"
#include "mosaic/renderer.h"
#include "platform/image_scale.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/png_fixture.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

using testing::ClipPlan;
using testing::ProbeClip;
using testing::RecordingObserver;
using testing::Shades;
using testing::TempFolder;

ClipPlan Clip(const char* format, const char* video, const char* audio, int frames = 6,
              int rate = 10) {
  ClipPlan plan;
  plan.format = format;
  plan.videoCodec = video;
  plan.audioCodec = audio;
  plan.frames = frames;
  plan.rateNum = rate;
  return plan;
}

// Mono PCM at 44.1 kHz: what Opus (48 kHz only) must resample.
ClipPlan MonoPcm44k() {
  ClipPlan plan = Clip("matroska", "ffv1", "pcm_s16le");
  plan.sampleRate = 44100;
  plan.channels = 1;
  return plan;
}

struct OutputCase {
  const char* what;
  ClipPlan input;
  const char* inputName;
  const char* outputName;
  OutputKind kind;
  double gifMaxRate;
  const char* videoCodec;
  const char* audioCodec; // "" for none
  int frames;             // in the output
  double seconds;         // the video's length
  int sampleRate = 0;     // the sound's, when there is sound
  int channels = 0;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

class FootageOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FootageOutput, KeepsSizeRateFramesAndSound) {
  const OutputCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / c.inputName, c.input), "");

  Job job;
  job.input = folder / c.inputName;
  job.output = folder / c.outputName;
  job.outputKind = c.kind;
  job.gifRate = c.gifMaxRate;
  job.jobs = 3;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  EXPECT_EQ(summary.converted, c.frames);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_FALSE(summary.interrupted);
  EXPECT_TRUE(observer.warnings.empty()) << observer.warnings.front();

  // 64 x 48 pixels in: 4 x 3 bricks, a mosaic of the same size.
  const testing::ClipFacts facts = ProbeClip(job.output);
  ASSERT_EQ(facts.error, "");
  EXPECT_EQ(facts.videoCodec, c.videoCodec);
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
  EXPECT_EQ(facts.videoPackets, c.frames);
  EXPECT_NEAR(facts.videoSeconds, c.seconds, 0.011);
  EXPECT_EQ(facts.audioCodec, c.audioCodec);
  // The sound is as long as the picture, give or take the codecs' priming and padding of the
  // last packet (about 20 ms for each of AAC and Opus, in the input and again when re-encoded).
  if (*c.audioCodec != 0) {
    EXPECT_NEAR(facts.audioSeconds, c.seconds, 0.08);
    EXPECT_EQ(facts.sampleRate, c.sampleRate);
    EXPECT_EQ(facts.channels, c.channels);
  }
  // Nothing but the movie is left beside it.
  EXPECT_EQ(testing::FolderNames(folder.Path()),
            (std::vector<std::string>{c.inputName, c.outputName}));
  ASSERT_EQ(observer.expected.size(), 1u);
  ASSERT_EQ(int(observer.done.size()), c.kind == OutputKind::Gif ? 2 * c.frames : c.frames);
  // A GIF's frames are made twice, for its palette and for the file.
  EXPECT_EQ(observer.expected.front(), c.kind == OutputKind::Gif ? 2 * c.frames : c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FootageOutput,
    ::testing::Values(
        OutputCase{"ffv1_aac_to_mp4_copies_aac", Clip("matroska", "ffv1", "aac"), "in.mkv",
                   "out.mp4", OutputKind::Video, 15, "h264", "aac", 6, 0.6, 48000, 2},
        OutputCase{"ffv1_aac_to_webm_makes_opus", Clip("matroska", "ffv1", "aac"), "in.mkv",
                   "out.webm", OutputKind::Video, 15, "vp9", "opus", 6, 0.6, 48000, 2},
        OutputCase{"mono_44k_to_webm_resamples_for_opus", MonoPcm44k(), "in.mkv", "out.webm",
                   OutputKind::Video, 15, "vp9", "opus", 6, 0.6, 48000, 1},
        // .mp4 takes Vorbis, but few players play it there.
        OutputCase{"vorbis_to_mp4_makes_aac", Clip("matroska", "ffv1", "libvorbis"), "in.mkv",
                   "out.mp4", OutputKind::Video, 15, "h264", "aac", 6, 0.6, 48000, 2},
        OutputCase{"vorbis_to_mkv_copies_vorbis", Clip("matroska", "ffv1", "libvorbis"), "in.mkv",
                   "out.mkv", OutputKind::Video, 15, "h264", "vorbis", 6, 0.6, 48000, 2},
        OutputCase{"pcm_to_mp4_makes_aac", Clip("matroska", "ffv1", "pcm_s16le"), "in.mkv",
                   "out.mp4", OutputKind::Video, 15, "h264", "aac", 6, 0.6, 48000, 2},
        OutputCase{"h264_mp4_to_mkv_at_25", Clip("mp4", "libx264", "aac", 10, 25), "in.mp4",
                   "out.MKV", OutputKind::Video, 15, "h264", "aac", 10, 0.4, 48000, 2},
        OutputCase{"silent_to_mov", Clip("matroska", "ffv1", nullptr), "in.mkv", "out.mov",
                   OutputKind::Video, 15, "h264", "", 6, 0.6},
        OutputCase{"gif_under_the_cap_keeps_every_frame", Clip("matroska", "ffv1", "aac"), "in.mkv",
                   "out.gif", OutputKind::Gif, 15, "gif", "", 6, 0.6},
        // 25 frames a second capped at 10: four frames, one shown at each tenth of a second.
        OutputCase{"gif_over_the_cap_drops_frames", Clip("matroska", "ffv1", nullptr, 10, 25),
                   "in.mkv", "out.gif", OutputKind::Gif, 10, "gif", "", 4, 0.4}),
    [](const auto& info) { return std::string(info.param.what); });

struct FolderCase {
  const char* what;
  BrickCount asked; // --bricks: 0 x 0 for the default, high 0 for the aspect ratio
  BrickCount bricks;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class FootageToFolder : public ::testing::TestWithParam<FolderCase> {};

// The clip is 64 x 48 pixels, 4 frames, lossless: the reader gives the quadrants back exactly.
TEST_P(FootageToFolder, FramesEqualTheEnginesRenderingOfTheDecodedFrames) {
  const FolderCase& c = GetParam();
  TempFolder folder;
  ClipPlan plan = Clip("matroska", "ffv1", "aac", 4);
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", plan), "");

  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "frames"; // made by the run
  job.outputKind = OutputKind::Frames;
  job.bricks = c.asked;
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  EXPECT_EQ(summary.converted, plan.frames);

  media::Failure failure;
  auto reader = media::FootageReader::Open(job.input, failure);
  ASSERT_NE(reader, nullptr) << media::Describe(failure);
  mosaic::Renderer renderer(Shades());
  platform::ImageScaler scaler;
  media::FootageFrame frame;
  platform::Image reduced, mosaic;
  std::vector<std::string> names;
  int k = 0;
  for (; reader->Next(frame, [](const std::string&) {}) == media::ReadStep::Frame; ++k) {
    ASSERT_EQ(frame.image.Layout(), platform::PixelLayout::Bgra32);
    const int corners[4][2] = {{0, 0}, {63, 0}, {0, 47}, {63, 47}};
    for (int q = 0; q < 4; ++q)
      ASSERT_EQ(frame.image.ReadPixel(corners[q][0], corners[q][1]), testing::QuadrantColour(k, q))
          << "frame " << k << " quadrant " << q;
    ASSERT_TRUE(ResampleToBricks(frame.image, c.bricks, scaler, reduced));
    ASSERT_EQ(renderer.RenderFrame(reduced, mosaic), mosaic::RenderResult::Rendered);
    const std::string name = frames::OutputFrameName(k);
    names.push_back(name);
    ASSERT_EQ(frames::WriteFrame(folder / ("expected-" + name), mosaic),
              frames::WriteStatus::Written);
    EXPECT_EQ(testing::ReadFileBytes(folder / ("frames/" + name)),
              testing::ReadFileBytes(folder / ("expected-" + name)))
        << name;
  }
  EXPECT_EQ(k, plan.frames);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "frames"))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, names);
}

INSTANTIATE_TEST_SUITE_P(
    BrickCounts, FootageToFolder,
    ::testing::Values(FolderCase{"default_keeps_the_size", {0, 0}, {4, 3}},
                      FolderCase{"wide_alone_rounds_the_height", {5, 0}, {5, 4}},
                      FolderCase{"both_sides_given", {7, 2}, {7, 2}},
                      FolderCase{"enlarged_one_across", {1, 9}, {1, 9}},
                      FolderCase{"enlarged_past_the_source", {80, 0}, {80, 60}}),
    [](const auto& info) { return std::string(info.param.what); });

// Inputs in every container and stream form that footage comes in (the demuxers the reader
// takes), animated PNG and GIF, still PNG, JPEG and WebP, each made into a movie of its frames
// at the mosaic size (64 x 48 pixels in: 4 x 3 bricks).
struct InputCase {
  const char* what;
  const char* format;
  const char* codec;
  const char* name;
  int frames;    // written
  int converted; // in the movie
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

class FootageInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(FootageInput, BecomesAMovieOfItsFrames) {
  const InputCase& c = GetParam();
  TempFolder folder;
  ClipPlan plan = Clip(c.format, c.codec, nullptr, c.frames);
  ASSERT_EQ(testing::WriteClip(folder / c.name, plan), "");
  Job job;
  job.input = folder / c.name;
  job.output = folder / "out.mp4";
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  EXPECT_EQ(summary.converted, c.converted);
  const testing::ClipFacts facts = ProbeClip(job.output);
  EXPECT_EQ(facts.videoPackets, c.converted);
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FootageInput,
    ::testing::Values(InputCase{"mov", "mov", "libx264", "in.mov", 4, 4},
                      InputCase{"3gp", "3gp", "libx264", "in.3gp", 4, 4},
                      InputCase{"webm", "webm", "libvpx-vp9", "in.webm", 4, 4},
                      InputCase{"avi", "avi", "mpeg4", "in.avi", 4, 4},
                      InputCase{"flv", "flv", "libx264", "in.flv", 4, 4},
                      InputCase{"mpeg_ts", "mpegts", "mpeg2video", "in.ts", 4, 4},
                      InputCase{"mpeg_ps", "vob", "mpeg2video", "in.vob", 4, 4},
                      InputCase{"ogg", "ogg", "libtheora", "in.ogv", 4, 4},
                      InputCase{"nut", "nut", "ffv1", "in.nut", 4, 4},
                      InputCase{"raw_h264", "h264", "libx264", "in.h264", 4, 4},
                      InputCase{"raw_mpeg4", "m4v", "mpeg4", "in.m4v", 4, 4},
                      InputCase{"y4m", "yuv4mpegpipe", "wrapped_avframe", "in.y4m", 4, 4},
                      InputCase{"animated_png", "apng", "apng", "in.png", 4, 4},
                      InputCase{"animated_gif", "gif", "gif", "in.gif", 4, 4},
                      InputCase{"still_png", "image2", "png", "in.png", 1, 1},
                      InputCase{"still_jpeg", "image2", "mjpeg", "in.jpg", 1, 1},
                      InputCase{"still_webp", "webp", "libwebp", "in.webp", 1, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// FFmpeg 5.1 decodes no animated WebP: the reason says so rather than that its size is unknown.
TEST(FootageRefused, AnimatedWebpByName) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.webp", Clip("webp", "libwebp_anim", nullptr, 3)), "");
  Job job;
  job.input = folder / "in.webp";
  job.output = folder / "out.mp4";
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  EXPECT_EQ(summary.fatalFile, job.input);
  EXPECT_EQ(summary.fatalReason, "an animated WebP, which FFmpeg's libraries here cannot decode");
  EXPECT_EQ(testing::FolderNames(folder.Path()), std::vector<std::string>{"in.webp"});
}

// A movie keeps its footage's times: a GIF whose frames show 8, 8, 4, 8, 8 and 4 hundredths of a
// second (a 25 frames a second clip capped at 15) becomes a movie of the same six frames lasting
// the same 0.4 s, its last frame as long as in the GIF, not one average period.
TEST(FootageTimes, AnUnevenGifKeepsItsLengthInAMovie) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", nullptr, 10, 25)), "");
  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "uneven.gif";
  job.outputKind = OutputKind::Gif;
  job.gifRate = 15;
  RecordingObserver first;
  ASSERT_EQ(Convert(job, Shades(), first).fatalReason, "");
  const testing::ClipFacts gif = ProbeClip(job.output);
  ASSERT_EQ(gif.videoPackets, 6);
  ASSERT_NEAR(gif.videoSeconds, 0.4, 0.001);

  job.input = folder / "uneven.gif";
  job.output = folder / "movie.mp4";
  job.outputKind = OutputKind::Video;
  RecordingObserver second;
  ASSERT_EQ(Convert(job, Shades(), second).fatalReason, "");
  const testing::ClipFacts movie = ProbeClip(job.output);
  EXPECT_EQ(movie.videoPackets, 6);
  EXPECT_NEAR(movie.videoSeconds, 0.4, 0.001);
}

// What the engine makes of the clip's first frame at its default brick count, as PNG bytes.
std::vector<std::uint8_t> FirstFrameRendered(const std::string& clip, const TempFolder& folder) {
  media::Failure failure;
  auto reader = media::FootageReader::Open(clip, failure);
  media::FootageFrame frame;
  if (!reader || reader->Next(frame, [](const std::string&) {}) != media::ReadStep::Frame)
    return {};
  mosaic::Renderer renderer(Shades());
  platform::ImageScaler scaler;
  platform::Image reduced, mosaic;
  const BrickCount bricks = engine::FootageBricks(frame.image.Width(), frame.image.Height());
  if (!ResampleToBricks(frame.image, bricks, scaler, reduced) ||
      renderer.RenderFrame(reduced, mosaic) != mosaic::RenderResult::Rendered ||
      frames::WriteFrame(folder / "expected.png", mosaic) != frames::WriteStatus::Written)
    return {};
  return testing::ReadFileBytes(folder / "expected.png");
}

// Sound that comes out of the decoder short of what its packets promise stays in time: silence
// takes the missing part's place, told with how much it is, and nothing after it moves
// earlier, so the movie's sound is as long as the footage's. A phone's 3GP packs five AMR
// frames into each packet, of which FFmpeg 5.1's decoder alone would give the first: split,
// its 9.67 s of sound are whole, with no warning. PCM in .mkv is re-encoded for .mp4, so its
// hole of 0.6 s (packets left out) goes through the decoder's side.
struct ShortSoundCase {
  const char* what;
  std::function<std::string(const std::string& path)> make; // empty on success
  const char* input;
  double soundAtLeast; // seconds of sound in the movie
  double soundAtMost;
  const char* warning; // the warning told, after "INPUT: warning: "; empty: none
};

void PrintTo(const ShortSoundCase& c, std::ostream* os) { *os << c.what; }

class FootageShortSound : public ::testing::TestWithParam<ShortSoundCase> {};

TEST_P(FootageShortSound, StaysInTimeAndIsTold) {
  const ShortSoundCase& c = GetParam();
  TempFolder folder;
  const std::string input = folder / c.input;
  ASSERT_EQ(c.make(input), "");
  Job job;
  job.input = input;
  job.output = folder / "out.mp4";
  job.jobs = 2;
  job.bricks = {4, 0};
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  const testing::ClipFacts facts = ProbeClip(job.output);
  EXPECT_EQ(facts.audioCodec, "aac");
  EXPECT_GE(facts.audioSeconds, c.soundAtLeast);
  EXPECT_LE(facts.audioSeconds, c.soundAtMost);
  std::vector<std::string> expected;
  if (*c.warning != 0) expected.push_back(input + ": warning: " + c.warning);
  EXPECT_EQ(observer.warnings, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageShortSound,
    ::testing::Values(
        ShortSoundCase{"amr_packets_of_five_frames",
                       [](const std::string& path) {
                         std::filesystem::copy_file(testing::RealFootage("amr-nb-h263.3gp"), path);
                         return std::string();
                       },
                       "in.3gp", 9.6, 9.9, ""},
        ShortSoundCase{"a_hole_in_the_sound",
                       [](const std::string& path) {
                         ClipPlan plan = Clip("matroska", "ffv1", "pcm_s16le", 20);
                         plan.soundHoleFrom = 0.5;
                         plan.soundHoleSeconds = 0.6;
                         return testing::WriteClip(path, plan);
                       },
                       "in.mkv", 1.95, 2.1,
                       "0.60 s of its sound is missing or did not decode; silence takes its "
                       "place"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FootageStill, IsTheFirstFrameAsAConvertedFrame) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", "aac", 5)), "");
  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "still.png";
  job.outputKind = OutputKind::Still;
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "");
  EXPECT_EQ(summary.converted, 1);
  EXPECT_EQ(observer.expected, std::vector<std::int32_t>{1});
  const std::vector<std::uint8_t> expected = FirstFrameRendered(job.input, folder);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(testing::ReadFileBytes(job.output), expected);
}

// A frame folder numbered from 3, one frame of it not a PNG, made into a movie at 12.5 frames
// a second: the frames keep their size (no --bricks: one brick a pixel), the broken one is left
// out and told, and the frame before it stays on for its period, as the player shows it, so
// the movie lasts five periods.
TEST(FootageFromFolder, MakesAMovieAtTheFoldersRate) {
  TempFolder folder;
  for (int n = 3; n < 8; ++n) {
    testing::PngPicture picture = testing::NoisePicture(4, 3, 2, 8, std::uint32_t(n));
    const testing::Bytes png = n == 5 ? testing::Bytes{'n', 'o', 't'} : testing::EncodePng(picture);
    std::ofstream(folder / frames::SourceFrameName(n), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  Job job;
  job.input = folder.Path();
  job.inputIsFolder = true;
  job.firstFrame = 3;
  job.frameCount = 5;
  job.folderRate = 12.5;
  job.output = folder / "movie.mp4";
  job.outputKind = OutputKind::Video;
  job.jobs = 2;
  RecordingObserver observer;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "") << summary.fatalFile;
  EXPECT_EQ(summary.converted, 4);
  EXPECT_EQ(summary.failed, 1);
  ASSERT_EQ(observer.done.size(), 5u);
  std::vector<std::int32_t> numbers;
  for (const FrameOutcome& outcome : observer.done)
    numbers.push_back(outcome.frameNumber);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 4, 5, 6, 7})); // told in order
  EXPECT_EQ(observer.done[2].status, FrameStatus::Failed);
  EXPECT_EQ(observer.done[2].fileName, "frame-0005.png");
  EXPECT_EQ(observer.done[2].reason, "not a PNG file");

  const testing::ClipFacts facts = ProbeClip(job.output);
  EXPECT_EQ(facts.videoCodec, "h264");
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
  EXPECT_EQ(facts.videoPackets, 4);
  EXPECT_NEAR(facts.videoSeconds, 5 / 12.5, 0.001);
  EXPECT_EQ(facts.audioCodec, "");
}

// A run stopped part-way finishes what it started: the movie is complete and playable, only
// shorter; a frame folder keeps the frames written, and a run with skipExisting then does only
// the rest (and redoes a file that was cut off).
TEST(FootageStop, LeavesAShorterValidMovie) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", "aac", 30)), "");
  std::atomic<bool> stop{false};
  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "out.mp4";
  job.jobs = 1;
  job.stop = &stop;
  RecordingObserver observer;
  observer.stopFlag = &stop;
  observer.stopAfter = 2;
  const ConvertSummary summary = Convert(job, Shades(), observer);
  ASSERT_EQ(summary.fatalReason, "");
  EXPECT_TRUE(summary.interrupted);
  EXPECT_GE(summary.converted, 2);
  EXPECT_LT(summary.converted, 30);
  const testing::ClipFacts facts = ProbeClip(job.output);
  ASSERT_EQ(facts.error, "");
  EXPECT_EQ(facts.videoPackets, summary.converted);
  EXPECT_EQ(testing::FolderNames(folder.Path()), (std::vector<std::string>{"in.mkv", "out.mp4"}));
}

// Stopped before its first frame, a run writes nothing at all: no empty movie, no temporary.
TEST(FootageStop, BeforeTheFirstFrameLeavesNothing) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", "aac", 4)), "");
  const std::atomic<bool> stop{true};
  for (const auto& [name, kind] :
       {std::pair{"out.mp4", OutputKind::Video}, std::pair{"out.gif", OutputKind::Gif},
        std::pair{"out.png", OutputKind::Still}}) {
    Job job;
    job.input = folder / "in.mkv";
    job.output = folder / name;
    job.outputKind = kind;
    job.stop = &stop;
    RecordingObserver observer;
    const ConvertSummary summary = Convert(job, Shades(), observer);
    EXPECT_EQ(summary.fatalReason, "") << name;
    EXPECT_TRUE(summary.interrupted) << name;
    EXPECT_EQ(summary.converted, 0) << name;
    EXPECT_EQ(testing::FolderNames(folder.Path()), std::vector<std::string>{"in.mkv"}) << name;
  }
}

TEST(FootageStop, SkipExistingResumesAFrameFolder) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", nullptr, 12)), "");
  std::atomic<bool> stop{false};
  Job job;
  job.input = folder / "in.mkv";
  job.output = folder / "frames";
  job.outputKind = OutputKind::Frames;
  job.jobs = 1;
  job.stop = &stop;
  RecordingObserver first;
  first.stopFlag = &stop;
  first.stopAfter = 3;
  const ConvertSummary stopped = Convert(job, Shades(), first);
  ASSERT_TRUE(stopped.interrupted);
  ASSERT_LT(stopped.converted, 12);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(job.output))
    written.push_back(entry.path().filename().string());
  ASSERT_EQ(int(written.size()), stopped.converted);

  // Frame 0 is cut off as a crash would leave it; frame 1 stays as written.
  const std::string cut = job.output + "/" + frames::OutputFrameName(0);
  const std::vector<std::uint8_t> whole = testing::ReadFileBytes(cut);
  std::filesystem::resize_file(cut, whole.size() / 2);
  const std::string kept = job.output + "/" + frames::OutputFrameName(1);
  struct stat before {};
  ASSERT_EQ(::stat(kept.c_str(), &before), 0);

  stop = false;
  job.stop = nullptr;
  job.skipExisting = true;
  RecordingObserver second;
  const ConvertSummary resumed = Convert(job, Shades(), second);
  ASSERT_EQ(resumed.fatalReason, "");
  // Every frame of the first run but the cut one is kept; the rest are made.
  EXPECT_EQ(resumed.kept, stopped.converted - 1);
  EXPECT_EQ(resumed.converted, 12 - resumed.kept);
  ASSERT_EQ(second.done.size(), 12u);
  EXPECT_EQ(second.done[0].status, FrameStatus::Converted);
  EXPECT_EQ(second.done[1].status, FrameStatus::Kept);
  EXPECT_EQ(testing::ReadFileBytes(cut), whole); // redone
  struct stat after {};
  ASSERT_EQ(::stat(kept.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino); // not rewritten
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(job.output),
                          std::filesystem::directory_iterator()),
            12);
}

// With --fast the frames are the fast encoder's files holding the same pixels as the default
// writer's.
TEST(FootageFast, FramesHoldTheSamePixels) {
  TempFolder folder;
  ASSERT_EQ(testing::WriteClip(folder / "in.mkv", Clip("matroska", "ffv1", nullptr, 3)), "");
  Job job;
  job.input = folder / "in.mkv";
  job.outputKind = OutputKind::Frames;
  job.jobs = 2;
  for (const bool fast : {false, true}) {
    job.output = folder / (fast ? "fast" : "default");
    job.fast = fast;
    RecordingObserver observer;
    ASSERT_EQ(Convert(job, Shades(), observer).fatalReason, "");
  }
  for (int k = 0; k < 3; ++k) {
    const std::string name = frames::OutputFrameName(k);
    platform::Image fast, plain;
    ASSERT_TRUE(frames::LoadFrame(folder / ("fast/" + name), fast)) << name;
    ASSERT_TRUE(frames::LoadFrame(folder / ("default/" + name), plain)) << name;
    ASSERT_EQ(fast.ByteSize(), plain.ByteSize());
    EXPECT_TRUE(std::equal(fast.Pixels(), fast.Pixels() + fast.ByteSize(), plain.Pixels())) << name;
    EXPECT_NE(testing::ReadFileBytes(folder / ("fast/" + name)),
              testing::ReadFileBytes(folder / ("default/" + name)))
        << name << ": the fast encoder was not used";
  }
}

} // namespace
} // namespace vodu::convert
