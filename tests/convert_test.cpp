// vodu-convert end to end: the built program run on generated frame folders, compared byte for
// byte with the player's own decode, render and save steps; and the converter's library parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "convert/conversion.h"
#include "convert/folder.h"
#include "convert/memory_budget.h"
#include "engine/engine_start.h"
#include "engine/frame_step.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/capture_grid.h"
#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"
#include "tests/support/convert_recorder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/noise_frame.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

std::string FileBytes(const std::string& path) { return testing::ReadFileText(path); }
void WriteText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testing::WriteFileText(path, text)) << path;
}

// A 32-bit frame of width x height whose pixels vary with the seed in every channel and alpha.
void WriteSourceFrame(const std::string& path, int width, int height, unsigned seed) {
  ASSERT_TRUE(testing::WriteSeededFrame(path, width, height, seed, testing::FrameAlpha::Varied))
      << path;
}

// A frame encoded by libpng from the picture (any colour type, depth, interlacing).
void WritePng(const std::string& path, const testing::PngPicture& picture) {
  const testing::Bytes bytes = testing::EncodePng(picture);
  ASSERT_FALSE(bytes.empty());
  WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// A frame whose file ends inside its image data: the reader keeps the rows before the cut.
void WriteCutFrame(const std::string& path, int width, int height) {
  WriteSourceFrame(path, width, height, 99);
  fs::resize_file(path, fs::file_size(path) * 3 / 5);
  platform::Image image;
  ASSERT_EQ(frames::ReadFrame(path, image).result, frames::ReadResult::DecodedPartly);
}

mosaic::ShadeTable Shades() {
  mosaic::ShadeTable shades;
  platform::Image scratch;
  EXPECT_TRUE(engine::BuildShades(scratch, shades));
  return shades;
}

// What the player writes with "Save" ticked for frames 0..count-1 of folder: one pair of image
// slots for the whole run, the mosaic starting as 1024 x 1024 opaque black. The files go to
// expected/frame-vodu-NNNN.png.
void SaveLikeThePlayer(const std::string& folder, int count, const std::string& expected) {
  platform::ImageSlots slots;
  engine::Engine engine;
  ASSERT_TRUE(engine::StartEngine(slots.source, engine));
  ASSERT_TRUE(slots.brick.Create(1024, 1024, 32));
  for (int n = 0; n < count; ++n) {
    engine::ReadAndRender(folder + "/" + frames::SourceFrameName(n), slots, *engine.renderer);
    frames::SaveFrame(expected + "/" + frames::OutputFrameName(n), slots.brick);
  }
}

using RunResult = testing::ProcessOutcome;

// vodu-convert run with args in folder cwd (empty: this one's); unprivileged as an ordinary user.
RunResult Convert(const std::vector<std::string>& args, const std::string& cwd = "",
                  bool unprivileged = false) {
  return testing::RunProcess(VODU_CONVERT_EXE, args, {.cwd = cwd, .unprivileged = unprivileged});
}

int CountLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

TEST(ConvertProgram, WritesTheBytesThePlayerSaves) {
  TempFolder folder, expected;
  // Sizes change and return (the mosaic is recreated and reused), 64 x 64 keeps the player's
  // first mosaic size, 1 x 1 is the smallest; 24-bit and 32-bit decodes alternate; frame 5 is
  // cut off inside its image data.
  const std::pair<int, int> sizes[] = {{64, 64}, {7, 3}, {7, 3}, {1, 1}, {40, 25}};
  for (int n = 0; n < 5; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), sizes[n].first, sizes[n].second, n);
  WriteCutFrame(folder / "frame-0005.png", 30, 40);
  testing::PngPicture interlacedGrey = testing::NoisePicture(9, 11, 0, 16, 6);
  interlacedGrey.interlaced = true;
  WritePng(folder / "frame-0006.png", interlacedGrey);
  WritePng(folder / "frame-0007.png", testing::NoisePicture(7, 3, 3, 4, 7, 16));
  WritePng(folder / "frame-0008.png", testing::NoisePicture(64, 64, 2, 8, 8));
  const int count = 9;
  SaveLikeThePlayer(folder.Path(), count, expected.Path());

  const RunResult run = Convert({"--jobs", "3", folder.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "vodu-convert: frame-0005.png: warning: " +
                         std::string(frames::Describe(frames::ReadResult::DecodedPartly)) +
                         "; converted from the rows before the damage\n");
  EXPECT_EQ(run.out, "");
  for (int n = 0; n < count; ++n) {
    const std::string name = frames::OutputFrameName(n);
    const std::string bytes = FileBytes(folder / name);
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(bytes == FileBytes(expected / name)) << name << " differs from the player's";
  }
}

TEST(ConvertProgram, OneJobAndFourJobsWriteIdenticalFiles) {
  TempFolder one, four;
  const int count = 12;
  for (int n = 0; n < count; ++n)
    for (const TempFolder* folder : {&one, &four})
      WriteSourceFrame(*folder / frames::SourceFrameName(n), 3 + n % 4 * 9, 2 + n % 3 * 7, n);
  EXPECT_EQ(Convert({"--jobs", "1", one.Path()}).status, 0);
  EXPECT_EQ(Convert({"--jobs=4", four.Path()}).status, 0);
  for (int n = 0; n < count; ++n) {
    const std::string name = frames::OutputFrameName(n);
    EXPECT_FALSE(FileBytes(one / name).empty()) << name;
    EXPECT_TRUE(FileBytes(one / name) == FileBytes(four / name)) << name;
  }
}

// Whatever ends the sequence at frame 3, frames 0..2 are converted and frame 4 is not.
TEST(ConvertProgram, TheFirstAbsentFrameEndsTheSequence) {
  enum class Gap { Missing, EmptyFile, Folder };
  for (const Gap gap : {Gap::Missing, Gap::EmptyFile, Gap::Folder}) {
    SCOPED_TRACE(int(gap));
    TempFolder folder;
    for (int n : {0, 1, 2, 4})
      WriteSourceFrame(folder / frames::SourceFrameName(n), 5, 4, n);
    if (gap == Gap::EmptyFile) WriteText(folder / "frame-0003.png", "");
    if (gap == Gap::Folder) fs::create_directory(folder / "frame-0003.png");

    // No folder argument: the current directory is converted.
    const RunResult run = Convert({}, folder.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (int n : {0, 1, 2})
      EXPECT_TRUE(fs::exists(folder / frames::OutputFrameName(n))) << n;
    for (int n : {3, 4})
      EXPECT_FALSE(fs::exists(folder / frames::OutputFrameName(n))) << n;
  }
}

TEST(ConvertProgram, AFolderWithoutTheFirstFrameConvertsNothing) {
  TempFolder folder;
  WriteSourceFrame(folder / "frame-0001.png", 4, 4, 1);
  const RunResult run = Convert({folder.Path()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CountLines(run.out), 1) << run.out;
  EXPECT_NE(run.out.find("no frame-0000.png"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(folder / "frame-vodu-0000.png"));
  EXPECT_FALSE(fs::exists(folder / "frame-vodu-0001.png"));
}

// Frame 2 of four fails in one way or another: it is named with the reason, writes nothing (an
// older converted file of its number keeps its content), the others are converted, exit 1.
TEST(ConvertProgram, AFailingFrameIsNamedAndTheOthersAreConverted) {
  enum class Fault { Text, DamagedHeader, TooWide, OutputIsFolder };
  struct Case {
    Fault fault;
    std::string message;
  };
  const Case cases[] = {
      {Fault::Text, "vodu-convert: frame-0002.png: not a PNG file"},
      {Fault::DamagedHeader, std::string("vodu-convert: frame-0002.png: ") +
                                 frames::Describe(frames::ReadResult::BadHeader)},
      {Fault::TooWide, "vodu-convert: frame-0002.png: too large for a mosaic (2048 x 1 pixels; "
                       "a mosaic side holds at most 2047 bricks)"},
      {Fault::OutputIsFolder,
       "vodu-convert: frame-vodu-0002.png: the file cannot be created: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    for (int n = 0; n < 4; ++n)
      WriteSourceFrame(folder / frames::SourceFrameName(n), 6, 5, n);
    const std::string oldOutput = folder / "frame-vodu-0002.png";
    switch (c.fault) {
    case Fault::Text: WriteText(folder / "frame-0002.png", "just some text\n"); break;
    case Fault::DamagedHeader: {
      std::string bytes = FileBytes(folder / "frame-0002.png");
      bytes[20] = char(bytes[20] ^ 0x5A); // inside IHDR: its CRC no longer matches
      WriteText(folder / "frame-0002.png", bytes);
      break;
    }
    case Fault::TooWide: WriteSourceFrame(folder / "frame-0002.png", 2048, 1, 2); break;
    case Fault::OutputIsFolder: fs::create_directory(oldOutput); break;
    }
    if (c.fault != Fault::OutputIsFolder) WriteText(oldOutput, "an older conversion");

    const RunResult run = Convert({"--jobs", "2", folder.Path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + "\nvodu-convert: 1 of 4 frames not converted\n");
    for (int n : {0, 1, 3})
      EXPECT_TRUE(fs::exists(folder / frames::OutputFrameName(n))) << n;
    if (c.fault == Fault::OutputIsFolder)
      EXPECT_TRUE(fs::is_directory(oldOutput));
    else
      EXPECT_EQ(FileBytes(oldOutput), "an older conversion");
  }
}

// vodu-convert in a private mount namespace whose /proc/self/cgroup and mountinfo name a v1
// memory group of 16 MiB: the 400 x 400 frame, whose mosaic alone takes 164 MB, is refused
// before anything is made for it, where it would otherwise be started and killed by the
// kernel; the small frames around it are converted.
TEST(ConvertProgram, AFrameBeyondTheGroupsLimitIsRefusedNotKilled) {
  TempFolder folder, fake;
  const int sides[][2] = {{6, 5}, {400, 400}, {6, 5}};
  for (int n = 0; n < 3; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), sides[n][0], sides[n][1], n);
  const std::string mountinfo =
      "36 32 0:33 / " + fake / "memory" + " rw - cgroup cgroup rw,memory\n";
  // In the child: the namespace, the fake files on a tmpfs of their own, and the bind mounts.
  const auto fakeGroup = [&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    if (::mount("vodu-cgroup", fake.Path().c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    fs::create_directories(fake / "memory/job");
    WriteText(fake / "cgroup", "4:memory:/job\n");
    WriteText(fake / "mountinfo", mountinfo);
    WriteText(fake / "memory/job/memory.limit_in_bytes", std::to_string(16u << 20));
    return ::mount((fake / "cgroup").c_str(), "/proc/self/cgroup", nullptr, MS_BIND, nullptr) ==
               0 &&
           ::mount((fake / "mountinfo").c_str(), "/proc/self/mountinfo", nullptr, MS_BIND,
                   nullptr) == 0;
  };
  const RunResult run = testing::RunProcess(VODU_CONVERT_EXE, {"--jobs", "2", folder.Path()},
                                            {.beforeExec = fakeGroup});
  ASSERT_NE(run.status, 126) << "no private mount namespace with fake control group files can "
                                "be made here (it needs root or CAP_SYS_ADMIN)";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("vodu-convert: frame-0001.png: not enough memory for its mosaic "
                         "(400 x 400 pixels)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(folder / "frame-vodu-0000.png"));
  EXPECT_FALSE(fs::exists(folder / "frame-vodu-0001.png"));
  EXPECT_TRUE(fs::exists(folder / "frame-vodu-0002.png"));
}

// Links planted under output names, one to a source frame and one to a file outside the folder,
// are replaced by the converted frames: the source is converted as it was and keeps its bytes,
// the outside file is untouched.
TEST(ConvertProgram, LinksUnderOutputNamesAreReplacedNotFollowed) {
  TempFolder folder, expected, outside;
  for (int n = 0; n < 3; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), 5 + n, 4, n);
  SaveLikeThePlayer(folder.Path(), 3, expected.Path());
  const std::string source = FileBytes(folder / "frame-0001.png");
  WriteText(outside / "kept", "not a frame");
  fs::create_symlink("frame-0001.png", folder / "frame-vodu-0000.png");
  fs::create_symlink(outside / "kept", folder / "frame-vodu-0002.png");

  const RunResult run = Convert({"--jobs", "1", folder.Path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FileBytes(folder / "frame-0001.png"), source);
  EXPECT_EQ(FileBytes(outside / "kept"), "not a frame");
  for (int n = 0; n < 3; ++n) {
    const std::string name = frames::OutputFrameName(n);
    EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
    EXPECT_TRUE(FileBytes(folder / name) == FileBytes(expected / name)) << name;
  }
}

TEST(ConvertProgram, AFolderThatCannotBeUsedExitsWithTwo) {
  TempFolder folder;
  // Open to everyone, so that only the mode of "locked" stops an ordinary user.
  fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  WriteText(folder / "plain-file", "x");
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::none);
  struct Case {
    std::string path, reason;
    bool needsPermissions; // root reads every folder: run as an ordinary user
  };
  const Case cases[] = {
      {folder / "missing", "No such file or directory", false},
      {folder / "plain-file/", "Not a directory", false}, // a file alone is footage
      {folder / "locked", "Permission denied", true},
  };
  for (const Case& c : cases) {
    const RunResult run = Convert({c.path}, "", c.needsPermissions);
    EXPECT_EQ(run.status, 2) << c.path;
    EXPECT_EQ(run.err, "vodu-convert: " + c.path + ": " + c.reason + "\n");
  }
  fs::permissions(folder / "locked", fs::perms::owner_all);
}

TEST(ConvertProgram, HelpVersionAndBadArguments) {
  const RunResult help = Convert({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--jobs N", "--quiet", "--version", "frame-vodu-NNNN.png",
                           "vodu-convert: frame-0003.png: not a PNG file", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  const RunResult version = Convert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vodu-convert " VODU_VERSION "\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--jobs", "0"},
                                               {"--jobs"},
                                               {"-j", "many"},
                                               {"--fastest"},
                                               {"one", "two", "three"},
                                               {".", "two"}}) {
    const RunResult run = Convert(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err.rfind("vodu-convert: ", 0), 0u) << run.err;
    EXPECT_EQ(CountLines(run.err), 2) << run.err; // the problem, then where to find help
  }
}

// cmake --install puts both programs, the desktop entry and the icon where a desktop finds them.
TEST(ConvertProgram, InstallsProgramsDesktopEntryAndIcon) {
  TempFolder prefix;
  const RunResult install =
      testing::RunProcess(VODU_CMAKE, {"--install", VODU_BUILD_DIR, "--prefix", prefix.Path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* program : {"bin/vodu-movie", "bin/vodu-convert"})
    EXPECT_EQ(::access((prefix / program).c_str(), X_OK), 0) << program;

  const std::string entry = FileBytes(prefix / "share/applications/vodu-movie.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  for (const char* line : {"\nName=VODU Movie\n", "\nExec=vodu-movie\n", "\nIcon=vodu-movie\n",
                           "\nType=Application\n", "\nCategories=AudioVideo;Video;Player;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;

  const std::string icon = FileBytes(prefix / "share/icons/hicolor/scalable/apps/vodu-movie.svg");
  EXPECT_NE(icon.find("<svg"), std::string::npos);
  EXPECT_NE(icon.find("</svg>"), std::string::npos);

  EXPECT_EQ(Convert({"--version"}).out,
            testing::RunProcess(prefix / "bin/vodu-convert", {"--version"}).out);
}

using Recorder = testing::ConvertRecorder;

// The folder may change after the frames were counted: a frame deleted or emptied by then is a
// failure of that frame alone.
TEST(Converter, AFrameThatChangedAfterCountingFailsAlone) {
  TempFolder folder;
  for (int n = 0; n < 4; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), 4, 3, n);
  const std::int32_t count = CountFrames(folder.Path());
  ASSERT_EQ(count, 4);
  fs::remove(folder / "frame-0001.png");
  WriteText(folder / "frame-0002.png", "");

  Recorder recorder;
  Job job = testing::FolderFramesJob(folder.Path(), count);
  job.jobs = 2;
  job.memoryBudget = DefaultMemoryBudget();
  const ConvertSummary summary = Convert(job, Shades(), recorder);
  EXPECT_EQ(summary.converted, 2);
  EXPECT_EQ(summary.failed, 2);
  ASSERT_EQ(recorder.outcomes.size(), 4u);
  for (const FrameOutcome& outcome : recorder.outcomes) {
    const int n = outcome.frameNumber;
    EXPECT_EQ(fs::exists(folder / frames::OutputFrameName(n)), n == 0 || n == 3) << n;
    const std::string reasons[] = {"", "No such file or directory",
                                   frames::Describe(frames::ReadResult::NotPng), ""};
    EXPECT_EQ(outcome.reason, reasons[n]) << n;
    EXPECT_EQ(outcome.fileName, reasons[n].empty() ? "" : frames::SourceFrameName(n)) << n;
  }
}

// What a worker holds for a frame of width x height: the frame and its mosaic, and its capture
// grid, which starts at 1025 x 1025 cells.
std::uint64_t WorkerBytes(int width, int height) {
  return FrameBytes(width, height) + mosaic::CaptureGrid().BytesFor(width, height);
}

TEST(MemoryBudget, AWorkerCountsItsCaptureGrid) {
  EXPECT_EQ(WorkerBytes(20, 12), 20u * 12u * 1028u + 1025u * 1040u * 4u);
  EXPECT_EQ(WorkerBytes(2047, 3), 2047u * 3u * 1028u + 2047u * 1040u * 4u);
  EXPECT_EQ(WorkerBytes(3, 2047), 3u * 2047u * 1028u + 1025u * 2064u * 4u);
}

// A frame that needs more memory than the machine allows at all is refused before its mosaic
// is made; the frames around it are converted.
TEST(Converter, AFrameBeyondTheMemoryLimitIsRefused) {
  TempFolder folder;
  const int sides[][2] = {{4, 3}, {40, 30}, {4, 3}};
  for (int n = 0; n < 3; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), sides[n][0], sides[n][1], n);
  Recorder recorder;
  Job job = testing::FolderFramesJob(folder.Path(), 3);
  job.jobs = 2;
  job.memoryLimit = (WorkerBytes(4, 3) + WorkerBytes(40, 30)) / 2;
  job.memoryBudget = job.memoryLimit / 2;
  const ConvertSummary summary = Convert(job, Shades(), recorder);
  EXPECT_EQ(summary.converted, 2);
  EXPECT_EQ(summary.failed, 1);
  ASSERT_EQ(recorder.outcomes.size(), 3u);
  for (const FrameOutcome& outcome : recorder.outcomes) {
    const int n = outcome.frameNumber;
    SCOPED_TRACE(n);
    EXPECT_EQ(outcome.status, n == 1 ? FrameStatus::Failed : FrameStatus::Converted);
    EXPECT_EQ(outcome.reason, n == 1 ? "not enough memory for its mosaic (40 x 30 pixels)" : "");
    EXPECT_EQ(fs::exists(folder / frames::OutputFrameName(n)), n != 1);
  }
}

// A budget smaller than two frames' memory lets one frame at a time through, whatever the
// number of workers, and the files are the same as without the limit.
TEST(Converter, TheMemoryBudgetBoundsTheFramesInFlight) {
  TempFolder tight, loose;
  const int count = 8, width = 20, height = 12;
  for (int n = 0; n < count; ++n)
    for (const TempFolder* folder : {&tight, &loose})
      WriteSourceFrame(*folder / frames::SourceFrameName(n), width, height, n);
  const mosaic::ShadeTable shades = Shades();
  struct Case {
    const TempFolder* folder;
    std::uint64_t budget;
    int mostInFlight;
  };
  for (const Case& c : {Case{&tight, WorkerBytes(width, height) * 3 / 2, 1},
                        Case{&loose, WorkerBytes(width, height) * 2, 2}}) {
    Recorder recorder;
    Job job = testing::FolderFramesJob(c.folder->Path(), count);
    job.jobs = 4;
    job.memoryBudget = c.budget;
    const ConvertSummary summary = Convert(job, shades, recorder);
    EXPECT_EQ(summary.converted, count);
    EXPECT_EQ(summary.workers, 4);
    EXPECT_GE(summary.peakInFlight, 1);
    EXPECT_LE(summary.peakInFlight, c.mostInFlight);
  }
  for (int n = 0; n < count; ++n) {
    const std::string name = frames::OutputFrameName(n);
    EXPECT_TRUE(FileBytes(tight / name) == FileBytes(loose / name)) << name;
  }
}

TEST(Converter, AStopLeavesTheRestUnstarted) {
  TempFolder folder;
  for (int n = 0; n < 5; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), 3, 3, n);
  std::atomic<bool> stop{false};
  Recorder recorder;
  recorder.stopAfterFirst = &stop;
  Job job = testing::FolderFramesJob(folder.Path(), 5);
  job.memoryBudget = 1u << 30;
  job.stop = &stop;
  const ConvertSummary summary = Convert(job, Shades(), recorder);
  EXPECT_EQ(summary.converted, 1);
  EXPECT_EQ(summary.notStarted, 4);
  EXPECT_TRUE(fs::exists(folder / "frame-vodu-0000.png"));
  EXPECT_FALSE(fs::exists(folder / "frame-vodu-0001.png"));
}

TEST(MemoryBudget, WaitsForRoomButNeverRefusesALoneFrame) {
  MemoryBudget budget(100);
  budget.Acquire(250); // more than the whole budget, but nothing else is held
  std::atomic<bool> granted{false};
  std::thread second([&] {
    budget.Acquire(10);
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted.load());
  budget.Release(250);
  second.join();
  EXPECT_TRUE(granted.load());
  budget.Acquire(90); // 10 + 90 fit exactly
  EXPECT_EQ(budget.PeakHolders(), 2);
}

// How a limit is shared between the program, a movie's encoder and the frames. The encoder
// here takes 100 MiB on one thread and 10 MiB for each further one; a frame takes 20 MiB.
TEST(MemoryPlan, EncoderThreadsFramesAndWorkersFitTheLimit) {
  constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
  const auto encoder = [](int threads) { return (100 + 10 * std::uint64_t(threads - 1)) * MiB; };
  const std::uint64_t frame = 20 * MiB;
  struct Case {
    std::uint64_t limit;
    int threads; // EncoderThreadsWithin, up to 8
    std::uint64_t budget;
  };
  // ProgramBytes is 64 MiB: the room beside the program and two frames is limit - 104 MiB, the
  // encoder's share half of limit - 64 MiB unless one thread needs more; the frames get half of
  // what the program and the encoder leave, at most the 1 GiB asked for.
  const Case cases[] = {
      {0, 8, 1024 * MiB},          // no limit
      {200 * MiB, 0, 0},           // 96 MiB of room: not even one thread
      {204 * MiB, 1, 20 * MiB},    // room for exactly one thread
      {260 * MiB, 1, 48 * MiB},    // room for 6; the share (98 MiB) is less than one thread
      {364 * MiB, 6, 75 * MiB},    // share 150 MiB: 6 threads
      {4096 * MiB, 8, 1024 * MiB}, // all of them, and the whole budget
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit / MiB);
    const int threads = EncoderThreadsWithin(c.limit, frame, 8, encoder);
    EXPECT_EQ(threads, c.threads);
    if (threads == 0) continue;
    const std::uint64_t budget = FramesBudget(1024 * MiB, c.limit, encoder(threads));
    EXPECT_EQ(budget, c.budget);
    if (c.limit != 0) {
      EXPECT_LE(ProgramBytes + encoder(threads) + 2 * std::max(budget, frame), c.limit);
    }
  }
  // An output that holds nothing leaves the budget as it is.
  EXPECT_EQ(FramesBudget(1024 * MiB, 256 * MiB, 0), 1024 * MiB);
  // Workers: as many as their frames (and what each keeps for the output) fit in the budget.
  EXPECT_EQ(WorkersWithin(15, 100 * MiB, 20 * MiB, 5 * MiB), 4);
  EXPECT_EQ(WorkersWithin(15, 10 * MiB, 20 * MiB, 0), 1);
  EXPECT_EQ(WorkersWithin(3, 1024 * MiB, 20 * MiB, 0), 3);
  EXPECT_EQ(WorkersWithin(15, 10 * MiB, 0, 0), 15); // frames of their own size reserve their own
}

} // namespace
} // namespace vodu::convert
