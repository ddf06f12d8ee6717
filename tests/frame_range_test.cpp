// Footage read in exact frame ranges and the parts joined, below the command line: a 12 s clip
// with B-frames and both open and closed GOPs (tests/support/beep_clip.h) counted by its
// packets, cut into N = 1, 2, 3 and 7 ranges read each by a reader of its own, and the ranges
// together give every frame of a whole read once, with its time and pixels. The same ranges
// written as parts and joined give the movie a whole run writes: the same frame times, at
// --crf 0 the same pictures, and the beeps where the flashes are. Tags that list more frames than
// their part holds are refused without making their times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/av_support.h"
#include "media/footage_reader.h"
#include "media/footage_writer.h"
#include "media/frame_census.h"
#include "media/input_identity.h"
#include "media/part_join.h"
#include "media/part_tags.h"
#include "media/range_reader.h"
#include "mosaic/planar_painter.h"
#include "platform/file_replace.h"
#include "tests/support/beep_clip.h"
#include "tests/support/temp_folder.h"

namespace vodu::media {
namespace {

using testing::TempFolder;

// A decoded 32-bit frame painted into the packer's planes.
FramePacker::Painter Planes(const platform::Image& image) {
  return [&image](std::uint8_t* const planes[3], const std::ptrdiff_t pitches[3]) {
    return mosaic::ConvertToPlanar(
        image, {{planes[0], planes[1], planes[2]}, {pitches[0], pitches[1], pitches[2]}});
  };
}

struct Seen {
  std::int64_t index = 0;
  std::int64_t time = 0;
  std::uint64_t pixels = 0; // a hash of the BGRA pixels
  bool operator==(const Seen&) const = default;
};

std::uint64_t Hash(const platform::Image& image) {
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width() * 4; ++x)
      hash = (hash ^ image.Row(y)[x]) * 1099511628211ull;
  return hash;
}

std::vector<Seen> ReadWhole(const std::string& path) {
  Failure failure;
  auto reader = FootageReader::Open(path, failure);
  std::vector<Seen> seen;
  if (!reader) return seen;
  FootageFrame frame;
  while (reader->Next(frame, [](const std::string&) {}) == ReadStep::Frame)
    seen.push_back({frame.index, frame.time, Hash(frame.image)});
  return seen;
}

bool Census(const std::string& path, FrameCensus& census) {
  Failure failure;
  std::string reason;
  auto reader = FootageReader::Open(path, failure);
  return reader && TakeCensus(*reader, census, reason);
}

// Writes the frames of range (all of them, with the input's sound, when range is null) as
// H.264 at crf into out, a Matroska file: a part with its tags, or a whole run's movie.
std::string WriteFrames(const std::string& clip, const FrameCensus& census, const FrameRange* range,
                        int part, int parts, int crf, const std::string& out) {
  Failure failure;
  std::string reason;
  auto reader = FootageReader::Open(clip, failure);
  if (!reader) return Describe(failure);
  const FootageInfo& info = reader->Info();
  VideoSettings settings;
  settings.formatName = "matroska";
  settings.width = info.width;
  settings.height = info.height;
  settings.timeBase = info.timeBase;
  settings.frameRate = info.frameRate;
  settings.crf = crf;
  settings.preset = "veryfast";
  if (range != nullptr) {
    PartTags tags;
    tags.part = part;
    tags.parts = parts;
    tags.inputFrames = std::int64_t(census.frames.size());
    tags.firstFrame = range->first;
    tags.frames.assign(census.frames.begin() + range->first,
                       census.frames.begin() + range->first + range->count);
    tags.timeBase = info.timeBase;
    tags.frameRate = info.frameRate;
    tags.settings = "crf " + std::to_string(crf);
    if (!IdentifyInput(clip, tags.input, reason)) return reason;
    settings.tags = PartTagList(tags);
    settings.reorderDelayTag = ReorderDelayTag;
    settings.closedGops = true;
  }
  platform::FileReplacement file(out);
  auto writer =
      FootageWriter::Open(file.Descriptor(), settings, range ? nullptr : reader.get(), failure);
  if (!writer) return Describe(failure);
  reader->SendAudioTo(writer->Audio());
  FramePacker packer(info.width, info.height);
  std::unique_ptr<RangeReader> ranged;
  if (range != nullptr) ranged = std::make_unique<RangeReader>(*reader, census, *range);
  FootageFrame frame;
  for (;;) {
    const auto quiet = [](const std::string&) {};
    const ReadStep step = ranged ? ranged->Next(frame, quiet) : reader->Next(frame, quiet);
    if (step == ReadStep::End) break;
    if (step == ReadStep::Failed) return ranged ? ranged->Problem() : Describe(reader->Problem());
    EncoderFrame packed;
    if (!packer.Pack(Planes(frame.image), frame.time, frame.duration, packed) ||
        !writer->Write(packed))
      return "write: " + Describe(writer->Problem());
  }
  if (const Failure finished = writer->Finish(); !finished.Ok()) return Describe(finished);
  return file.Commit().Ok() ? std::string() : "commit";
}

struct Clip {
  const char* what;
  testing::BeepClipPlan plan;
  const char* name;
};

class FrameRanges : public ::testing::TestWithParam<Clip> {};

TEST_P(FrameRanges, EveryFrameOnceWithItsTimeAndPixels) {
  TempFolder folder;
  const std::string clip = folder / GetParam().name;
  ASSERT_EQ(testing::WriteBeepClip(clip, GetParam().plan), "");
  const std::vector<Seen> whole = ReadWhole(clip);
  ASSERT_EQ(whole.size(), 300u);
  FrameCensus census;
  ASSERT_TRUE(Census(clip, census));
  ASSERT_EQ(census.frames.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k)
    ASSERT_EQ(census.frames[k].time, whole[k].time) << k;
  // Both kinds of GOP: a keyframe followed in decode order by frames shown before it opens an
  // open GOP; one without such frames, a closed one.
  int open = 0, closed = 0;
  {
    Failure failure;
    auto reader = FootageReader::Open(clip, failure);
    std::int64_t keyTime = -1;
    bool leading = false;
    ASSERT_TRUE(reader
                    ->ScanVideoPackets([&](const AVPacket& packet) {
                      if (packet.flags & AV_PKT_FLAG_KEY) {
                        if (keyTime >= 0) ++(leading ? open : closed);
                        keyTime = packet.pts;
                        leading = false;
                      } else if (packet.pts < keyTime) {
                        leading = true;
                      }
                    })
                    .Ok());
  }
  EXPECT_GT(open, 0);
  EXPECT_GT(closed, 0);
  for (const int parts : {1, 2, 3, 7}) {
    std::vector<Seen> joined;
    for (int part = 0; part < parts; ++part) {
      Failure failure;
      auto reader = FootageReader::Open(clip, failure);
      ASSERT_TRUE(reader) << Describe(failure);
      RangeReader range(*reader, census, PartRange(std::int64_t(whole.size()), part, parts));
      FootageFrame frame;
      ReadStep step;
      while ((step = range.Next(frame, [](const std::string&) {})) == ReadStep::Frame)
        joined.push_back({frame.index, frame.time, Hash(frame.image)});
      ASSERT_EQ(step, ReadStep::End) << range.Problem();
    }
    EXPECT_EQ(joined, whole) << parts << " parts";
  }
}

TEST_P(FrameRanges, PartsJoinedAsAWholeRunWritesThem) {
  TempFolder folder;
  const std::string clip = folder / GetParam().name;
  ASSERT_EQ(testing::WriteBeepClip(clip, GetParam().plan), "");
  FrameCensus census;
  ASSERT_TRUE(Census(clip, census));
  const std::string single = folder / "single.mkv";
  ASSERT_EQ(WriteFrames(clip, census, nullptr, 0, 1, 0, single), "");
  const testing::MovieContent expected = testing::ReadMovie(single);
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.times.size(), 300u);
  ASSERT_EQ(expected.flashes.size(), 12u);
  ASSERT_EQ(expected.beeps.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k)
    EXPECT_NEAR(expected.beeps[k] - expected.flashes[k], 0, 0.0005) << k;
  for (const int parts : {1, 2, 3, 7}) {
    std::vector<std::string> names;
    for (int part = 0; part < parts; ++part) {
      names.push_back(folder / ("part" + std::to_string(part) + ".mkv"));
      const FrameRange range = PartRange(std::int64_t(census.frames.size()), part, parts);
      ASSERT_EQ(WriteFrames(clip, census, &range, part, parts, 0, names.back()), "");
    }
    const std::string joined = folder / "joined.mkv";
    JoinFailure failure;
    ASSERT_TRUE(JoinParts(names, clip, {joined, "matroska", "aac"}, failure))
        << failure.file << ": " << failure.reason;
    const testing::MovieContent movie = testing::ReadMovie(joined);
    EXPECT_EQ(movie.times, expected.times) << parts << " parts";
    EXPECT_EQ(movie.pictures, expected.pictures) << parts << " parts";
    EXPECT_EQ(movie.flashes, expected.flashes) << parts << " parts";
    EXPECT_EQ(movie.beeps, expected.beeps) << parts << " parts";
  }
}

// Tags that list far more frames than the part holds (a few bytes of runs can name billions)
// are refused as a part cut short, before any of those times is made.
TEST(PartTagsRead, ListingMoreFramesThanThePartHoldsIsCutShort) {
  TempFolder folder;
  const std::string clip = folder / "clip.mp4";
  testing::BeepClipPlan plan;
  plan.seconds = 2;
  ASSERT_EQ(testing::WriteBeepClip(clip, plan), "");
  FrameCensus census;
  ASSERT_TRUE(Census(clip, census));
  // A part of one frame whose tags list four billion.
  Failure failure;
  std::unique_ptr<FootageReader> reader = FootageReader::Open(clip, failure);
  ASSERT_TRUE(reader);
  VideoSettings settings;
  settings.formatName = "matroska";
  settings.width = reader->Info().width;
  settings.height = reader->Info().height;
  settings.timeBase = census.timeBase;
  PartTags tags;
  tags.inputFrames = 4000000000;
  tags.frames = {{0, 1}};
  tags.settings = "crf 23";
  std::string reason;
  ASSERT_TRUE(IdentifyInput(clip, tags.input, reason)) << reason;
  settings.tags = PartTagList(tags);
  for (auto& [name, value] : settings.tags) {
    if (name == "VODU_FRAMES") value = "0 4000000000 4000000000";
    if (name == "VODU_TIMES") value = "0 1,0,1 3999999999,1,1";
  }
  settings.reorderDelayTag = ReorderDelayTag;
  const std::string forged = folder / "forged.mkv";
  {
    platform::FileReplacement file(forged);
    auto writer = FootageWriter::Open(file.Descriptor(), settings, nullptr, failure);
    ASSERT_TRUE(writer) << Describe(failure);
    FramePacker packer(settings.width, settings.height);
    FootageFrame frame;
    ASSERT_EQ(reader->Next(frame, [](const std::string&) {}), ReadStep::Frame);
    EncoderFrame packed;
    ASSERT_TRUE(packer.Pack(Planes(frame.image), 0, 1, packed));
    ASSERT_TRUE(writer->Write(packed));
    ASSERT_TRUE(writer->Finish().Ok());
    ASSERT_TRUE(file.Commit().Ok());
  }
  JoinFailure refused;
  EXPECT_FALSE(JoinParts({forged}, clip, {folder / "joined.mkv", "matroska", "aac"}, refused));
  EXPECT_EQ(refused.file, forged);
  EXPECT_EQ(refused.reason, "cut short: it holds 1 of its 4000000000 frames");
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FrameRanges,
    ::testing::Values(Clip{"mp4_aac", {}, "clip.mp4"},
                      Clip{"mkv_pcm", {96, 64, 25, 12, "matroska", "pcm_s16le"}, "clip.mkv"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace vodu::media
