// vodu-convert --fast over generated folders: the files decode to the default's pixels whether
// a worker writes a frame alone or idle workers share its bands, and a stop with workers
// waiting for bands still ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/band_pool.h"
#include "convert/conversion.h"
#include "convert/memory_budget.h"
#include "engine/engine_start.h"
#include "frames/fast_png_encoder.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/capture_grid.h"
#include "platform/image.h"
#include "tests/support/convert_recorder.h"
#include "tests/support/png_chunks.h"
#include "tests/support/synthetic_frames.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

using testing::TempFolder;

using Recorder = testing::ConvertRecorder;

mosaic::ShadeTable Shades() {
  mosaic::ShadeTable shades;
  platform::Image scratch;
  EXPECT_TRUE(engine::BuildShades(scratch, shades));
  return shades;
}

// Photographic-like frames of width x height pixels, converted to 24-bit PNG sources.
void WriteFolder(const TempFolder& folder, int frames, int width, int height) {
  for (int n = 0; n < frames; ++n) {
    const platform::Image frame = testing::PhotographicFrame(width, height, n);
    platform::Image rgba;
    ASSERT_TRUE(rgba.Create(width, height, 32));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::memcpy(rgba.Row(y) + 4 * x, frame.Row(y) + 3 * x, 3);
        rgba.Row(y)[4 * x + 3] = 255;
      }
    ASSERT_TRUE(frames::WriteFrame(folder / frames::SourceFrameName(n), rgba).Ok());
  }
}

ConvertSummary ConvertInto(const TempFolder& source, const std::string& output, std::int32_t frames,
                           int jobs, bool fast, Recorder& recorder,
                           std::atomic<bool>* stop = nullptr) {
  Job job = testing::FolderFramesJob(source.Path(), frames, output);
  job.jobs = jobs;
  job.memoryBudget = std::uint64_t(1) << 32;
  job.fast = fast;
  job.stop = stop;
  return Convert(job, Shades(), recorder);
}

struct FastCase {
  const char* name;
  int frames, jobs, width, height;
  bool allShared; // no frame is left to take when the first is written: all bands are shared
};

class FastFolders : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastFolders, DecodeToTheDefaultsPixels) {
  const FastCase c = GetParam();
  TempFolder source, plain, fast;
  WriteFolder(source, c.frames, c.width, c.height);
  Recorder plainRecorder, fastRecorder;
  EXPECT_EQ(ConvertInto(source, plain.Path(), c.frames, c.jobs, false, plainRecorder).converted,
            c.frames);
  const ConvertSummary summary =
      ConvertInto(source, fast.Path(), c.frames, c.jobs, true, fastRecorder);
  EXPECT_EQ(summary.converted, c.frames);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(summary.workers, c.jobs); // workers beyond the frames are started to share bands

  for (int n = 0; n < c.frames; ++n) {
    SCOPED_TRACE(n);
    const std::string name = frames::OutputFrameName(n);
    const std::vector<std::uint8_t> fastBytes = testing::ReadFileBytes(fast / name);
    ASSERT_FALSE(fastBytes.empty());
    EXPECT_NE(fastBytes, testing::ReadFileBytes(plain / name));
    std::vector<testing::PngChunk> chunks;
    ASSERT_TRUE(testing::SplitPngChunks(fastBytes, chunks));
    for (const testing::PngChunk& chunk : chunks)
      EXPECT_TRUE(chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND");
    // Shared bands close the stream with the combined Adler-32 in an IDAT of its own.
    if (c.allShared) {
      EXPECT_EQ(chunks[chunks.size() - 2].data.size(), 4u);
    }

    platform::Image expected, got;
    ASSERT_EQ(frames::ReadFrame(plain / name, expected).result, frames::ReadResult::Decoded);
    ASSERT_EQ(frames::ReadFrame(fast / name, got).result, frames::ReadResult::Decoded);
    ASSERT_EQ(got.Width(), expected.Width());
    ASSERT_EQ(got.Height(), expected.Height());
    EXPECT_EQ(std::memcmp(got.Pixels(), expected.Pixels(), expected.ByteSize()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FastFolders,
    ::testing::Values(FastCase{"OneJob", 3, 1, 12, 9, false},
                      FastCase{"MoreJobsThanFrames", 3, 8, 12, 9, false},
                      // One still of 100 x 75 pixels: a 6.1 MB mosaic in 6 bands on 5 workers.
                      FastCase{"OneLargeStill", 1, 5, 100, 75, true},
                      FastCase{"FewerJobsThanFrames", 7, 3, 20, 14, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FastFolders, AStopWithWorkersWaitingForBandsEndsTheRun) {
  TempFolder source, output;
  WriteFolder(source, 6, 40, 30);
  std::atomic<bool> stop{false};
  Recorder recorder;
  recorder.stopAfterFirst = &stop;
  const ConvertSummary summary = ConvertInto(source, output.Path(), 6, 6, true, recorder, &stop);
  EXPECT_GE(summary.converted, 1);
  EXPECT_EQ(summary.converted + summary.notStarted, 6);
  EXPECT_EQ(summary.failed, 0);
}

// The fast encoder's buffers count against the memory limit: a frame that fits beside the
// default writer's needs but not beside the fast encoder's is refused with --fast alone.
TEST(FastFolders, TheEncodersMemoryCountsAgainstTheLimit) {
  TempFolder source, plain, fast;
  WriteFolder(source, 1, 40, 30);
  const std::uint64_t plainNeed = FrameBytes(40, 30) + mosaic::CaptureGrid().BytesFor(40, 30);
  ASSERT_GT(frames::FastPngWorkingBytes(640, 480), std::uint64_t(1) << 20);
  for (bool fastPng : {false, true}) {
    Job job = testing::FolderFramesJob(source.Path(), 1, fastPng ? fast.Path() : plain.Path());
    job.jobs = 2;
    job.memoryLimit = plainNeed + (std::uint64_t(1) << 20);
    job.memoryBudget = job.memoryLimit;
    job.fast = fastPng;
    Recorder recorder;
    const ConvertSummary summary = Convert(job, Shades(), recorder);
    EXPECT_EQ(summary.converted, fastPng ? 0 : 1) << fastPng;
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_EQ(recorder.outcomes[0].reason,
              fastPng ? "not enough memory for its mosaic (40 x 30 pixels)" : "");
  }
}

struct MemorySink final : platform::ByteSink {
  std::vector<std::uint8_t> bytes;
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

// Owners post frames while others help and leave at different times: every file comes out
// whole, and the last worker to leave ends the helpers' wait.
TEST(BandPool, OwnersAndHelpersAtOnce) {
  constexpr int Owners = 4, Helpers = 3, FramesEach = 5;
  BandPool pool(Owners + Helpers);
  std::vector<platform::Image> mosaics;
  for (int k = 0; k < Owners; ++k) {
    const platform::Image frame = testing::PhotographicFrame(30 + 7 * k, 20 + 3 * k, k);
    platform::Image& mosaic = mosaics.emplace_back();
    ASSERT_TRUE(mosaic.Create(frame.Width() * 4, frame.Height() * 4, 32));
    for (int y = 0; y < mosaic.Height(); ++y)
      for (int x = 0; x < mosaic.Width(); ++x) {
        std::memcpy(mosaic.Row(y) + 4 * x, frame.Row(y / 4) + 3 * (x / 4), 3);
        mosaic.Row(y)[4 * x + 3] = 255;
      }
  }
  std::vector<std::vector<std::vector<std::uint8_t>>> files(Owners);
  std::vector<std::thread> threads;
  for (int k = 0; k < Helpers; ++k)
    threads.emplace_back([&] { pool.Leave(); });
  for (int k = 0; k < Owners; ++k)
    threads.emplace_back([&, k] {
      for (int n = 0; n < FramesEach; ++n) {
        frames::BandedPng png(mosaics[std::size_t(k)], 3 + 5 * n);
        MemorySink sink;
        EXPECT_TRUE(pool.Write(png, sink));
        files[std::size_t(k)].push_back(std::move(sink.bytes));
      }
      pool.Leave();
    });
  for (std::thread& thread : threads)
    thread.join();

  for (int k = 0; k < Owners; ++k)
    for (const auto& file : files[std::size_t(k)]) {
      platform::Image decoded;
      ASSERT_EQ(frames::ReadPng(file, decoded), frames::ReadResult::Decoded);
      const platform::Image& mosaic = mosaics[std::size_t(k)];
      ASSERT_EQ(decoded.ByteSize(), mosaic.ByteSize());
      EXPECT_EQ(std::memcmp(decoded.Pixels(), mosaic.Pixels(), mosaic.ByteSize()), 0) << k;
    }
}

} // namespace
} // namespace vodu::convert
