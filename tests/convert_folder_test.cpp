// vodu-convert's folder options and where its results go, run as the built program on generated
// folders: --start, --output, --skip-existing after an interrupted run, --bricks, the notices
// about frames outside the sequence, output names it refuses, footage dispatch, and a standard
// output that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/brick_count.h"
#include "engine/engine_start.h"
#include "frames/frame_names.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/renderer.h"
#include "platform/image.h"
#include "platform/image_scale.h"
#include "tests/support/file_bytes.h"
#include "tests/support/noise_frame.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace vodu::convert {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::TempFolder;

testing::ProcessOutcome Convert(const std::vector<std::string>& args,
                                const testing::ProcessOptions& options = {}) {
  return testing::RunProcess(VODU_CONVERT_EXE, args, options);
}

// A 32-bit frame whose pixels vary with the seed.
void WriteSourceFrame(const std::string& path, int width, int height, unsigned seed) {
  ASSERT_TRUE(testing::WriteSeededFrame(path, width, height, seed, testing::FrameAlpha::Opaque))
      << path;
}

// The bytes of the converted frame for the source at path, made by the engine's own steps:
// read, resample to bricks when wide is not 0 (high 0: from the aspect ratio), render, write.
std::string ExpectedBytes(const std::string& path, int wide = 0, int high = 0) {
  platform::Image templateImage, source, resampled, brick;
  engine::Engine engine;
  if (!engine::StartEngine(templateImage, engine)) return "no engine";
  if (!frames::Succeeded(frames::ReadFrame(path, source).result)) return "unreadable";
  const platform::Image* rendered = &source;
  if (wide != 0) {
    platform::ImageScaler scaler;
    const engine::BrickCount count =
        engine::RequestedBricks(source.Width(), source.Height(), wide, high);
    if (!engine::ResampleToBricks(source, count, scaler, resampled)) return "no resample";
    rendered = &resampled;
  }
  if (engine.renderer->RenderFrame(*rendered, brick) != mosaic::RenderResult::Rendered)
    return "no render";
  TempFolder scratch;
  if (!frames::WriteFrame(scratch / "out.png", brick).Ok()) return "no write";
  return ReadFileText(scratch / "out.png");
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// One row: which source frames the folder holds (and which numbers are an empty file or a
// folder), the arguments (DIR stands for the folder), what the program prints, and which
// converted frames it writes where.
struct FolderCase {
  const char* name;
  std::vector<int> frames;
  std::vector<int> emptyFiles;
  std::vector<int> folders;
  std::vector<std::string> args;
  int status;
  std::string out; // DIR stands for the folder
  std::vector<int> written;
  std::string writtenInto = ""; // a folder under DIR; empty: beside the sources
};

std::string WithFolder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at))
    text.replace(at, 3, folder), at += folder.size();
  return text;
}

class FolderOptions : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderOptions, ConvertsTheFramesTheOptionsName) {
  const FolderCase& c = GetParam();
  TempFolder folder;
  for (int n : c.frames)
    WriteSourceFrame(folder / frames::SourceFrameName(n), 3 + n % 3, 2 + n % 2, unsigned(n));
  for (int n : c.emptyFiles)
    ASSERT_TRUE(testing::WriteFileText(folder / frames::SourceFrameName(n), ""));
  for (int n : c.folders)
    ASSERT_TRUE(fs::create_directory(folder / frames::SourceFrameName(n)));
  // Names that are not source frames: a converted frame, a longer name, a name with too few
  // digits. None of them counts as a frame beyond the sequence.
  ASSERT_TRUE(testing::WriteFileText(folder / "frame-vodu-0042.png", "converted"));
  ASSERT_TRUE(testing::WriteFileText(folder / "frame-0042.png.bak", "a copy"));
  ASSERT_TRUE(testing::WriteFileText(folder / "frame-042.png", "three digits"));
  std::vector<std::string> args;
  for (const std::string& arg : c.args)
    args.push_back(WithFolder(arg, folder.Path()));

  const testing::ProcessOutcome run = Convert(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, WithFolder(c.out, folder.Path()));
  EXPECT_EQ(run.err, "");
  const std::string into = c.writtenInto.empty() ? folder.Path() : folder / c.writtenInto;
  std::vector<int> numbers(21);
  std::iota(numbers.begin(), numbers.end(), 0);
  numbers.push_back(12000);
  for (int n : numbers) {
    const bool expected = std::count(c.written.begin(), c.written.end(), n) > 0;
    const std::string output = into + "/" + frames::OutputFrameName(n);
    ASSERT_EQ(fs::exists(output), expected) << n;
    if (expected) {
      EXPECT_TRUE(ReadFileText(output) == ExpectedBytes(folder / frames::SourceFrameName(n))) << n;
    }
    if (!c.writtenInto.empty()) {
      EXPECT_FALSE(fs::exists(folder / frames::OutputFrameName(n))) << n << " beside its source";
    }
  }
}

const std::string NoticeNoFirst = "vodu-convert: no frame-0000.png in DIR; nothing to convert";

INSTANTIATE_TEST_SUITE_P(
    Rows, FolderOptions,
    ::testing::Values(
        FolderCase{"SequenceStartsAtStart",
                   {3, 4, 5, 7},
                   {},
                   {},
                   {"--start", "3", "-q", "DIR"},
                   0,
                   "vodu-convert: the sequence ends at frame-0006.png, which is missing; "
                   "frame-0007.png beyond it was not converted (convert from there with "
                   "--start 7)\n",
                   {3, 4, 5}},
        FolderCase{"StartAbbreviatedAndAttached", {2, 3}, {}, {}, {"--st=2", "DIR"}, 0, "", {2, 3}},
        FolderCase{"NoFramesAtAll", {}, {}, {}, {"DIR"}, 0, NoticeNoFirst + "\n", {}},
        FolderCase{"FirstFrameMissingNamesTheFirstThere",
                   {1, 2},
                   {},
                   {},
                   {"DIR"},
                   0,
                   NoticeNoFirst +
                       " (the first frame there is frame-0001.png: convert from it with --start "
                       "1)\n",
                   {}},
        FolderCase{"StartPastEveryFrameNamesTheFirstOfAll",
                   {0, 1},
                   {},
                   {},
                   {"--start", "5", "DIR"},
                   0,
                   "vodu-convert: no frame-0005.png in DIR; nothing to convert (the first frame "
                   "there is frame-0000.png: convert from it with --start 0)\n",
                   {}},
        FolderCase{"StartBeforeALaterFrameNamesIt",
                   {0, 9},
                   {},
                   {},
                   {"--start", "5", "DIR"},
                   0,
                   "vodu-convert: no frame-0005.png in DIR; nothing to convert (the first frame "
                   "there is frame-0009.png: convert from it with --start 9)\n",
                   {}},
        FolderCase{"AnEmptyFileEndsTheSequence",
                   {0, 1, 3, 12000},
                   {2},
                   {},
                   {"DIR"},
                   0,
                   "vodu-convert: the sequence ends at frame-0002.png, which is empty; "
                   "frame-0003.png and 1 more frame beyond it were not converted (convert from "
                   "there with --start 3)\n",
                   {0, 1}},
        FolderCase{"AFolderEndsTheSequence",
                   {0, 4, 5, 6},
                   {},
                   {1},
                   {"DIR"},
                   0,
                   "vodu-convert: the sequence ends at frame-0001.png, which is a folder; "
                   "frame-0004.png and 2 more frames beyond it were not converted (convert from "
                   "there with --start 4)\n",
                   {0}},
        FolderCase{
            "FramesBeyondAGapThatAreEmptyDoNotCount", {0, 1}, {5}, {6}, {"DIR"}, 0, "", {0, 1}},
        FolderCase{"OutputFolderMadeWhenMissing",
                   {0, 1, 2},
                   {},
                   {},
                   {"--output", "DIR/out", "DIR"},
                   0,
                   "",
                   {0, 1, 2},
                   "out"},
        FolderCase{"OutputNameEndingInASlash",
                   {0, 1},
                   {},
                   {},
                   {"DIR", "DIR/frames/"},
                   0,
                   "",
                   {0, 1},
                   "frames"},
        FolderCase{
            "OutputWithStart", {6, 7}, {}, {}, {"DIR", "DIR/o/", "--start=6"}, 0, "", {6, 7}, "o"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Everything under folder, links not followed.
std::set<std::string> EntriesBelow(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    names.insert(fs::relative(it->path(), folder).string());
  return names;
}

// A link "sticky/frames" to "victim" that the unprivileged user planted in a folder anyone may
// write to, as another user can in /tmp.
void PlantLinkInStickyFolder(const std::string& folder) {
  ASSERT_EQ(::geteuid(), 0u) << "a link that belongs to another user needs root";
  ASSERT_TRUE(fs::create_directory(folder + "/victim"));
  ASSERT_TRUE(fs::create_directory(folder + "/sticky"));
  ASSERT_EQ(::chmod((folder + "/sticky").c_str(), 01777), 0);
  fs::create_symlink("../victim", folder + "/sticky/frames");
  ASSERT_EQ(::lchown((folder + "/sticky/frames").c_str(), testing::UnprivilegedUser,
                     testing::UnprivilegedUser),
            0);
}

// Problems with where the result is to go are found before anything is converted: exit 2, one
// message, and no file is left in the folder. Control characters in a name are shown escaped.
TEST(OutputProblems, AreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args; // DIR stands for the folder
    std::string err;
    std::function<void(const std::string& folder)> make = {}; // more than the one frame
  };
  const std::string tryHelp = "Try 'vodu-convert --help' for more information.\n";
  const std::string known = "; known: .mp4 .mkv .mov .webm .gif .png, or a folder ending in '/'";
  const Case cases[] = {
      {{"DIR", "DIR/movie.avi"},
       "vodu-convert: DIR/movie.avi: unknown output extension '.avi'" + known + "\n" + tryHelp},
      {{"DIR", "DIR/movie"},
       "vodu-convert: DIR/movie: unknown output extension (none)" + known + "\n" + tryHelp},
      {{"DIR", "DIR/movie.mp4.part"},
       "vodu-convert: DIR/movie.mp4.part: unknown output extension '.part'" + known + "\n" +
           tryHelp},
      {{"--output", "DIR/a/b", "DIR"}, "vodu-convert: DIR/a/b: No such file or directory\n"},
      {{"--output", "DIR/note", "DIR"}, "vodu-convert: DIR/note: Not a directory\n"},
      {{"DIR", "DIR/note/"}, "vodu-convert: DIR/note/: Not a directory\n"},
      {{"DIR", "DIR/sticky/frames/"},
       "vodu-convert: DIR/sticky/frames/: a link that another user made in a folder anyone may "
       "write to is not followed\n",
       PlantLinkInStickyFolder},
      {{"--output", "DIR/sticky/frames", "DIR"},
       "vodu-convert: DIR/sticky/frames: a link that another user made in a folder anyone may "
       "write to is not followed\n",
       PlantLinkInStickyFolder},
      {{"DIR", "DIR/sticky/frames/movie.mp4"},
       "vodu-convert: DIR/sticky/frames/movie.mp4: the file cannot be created: a link that "
       "another user made in a folder anyone may write to is not followed\n",
       PlantLinkInStickyFolder},
      {{"DIR", "DIR/pipe.mp4"},
       "vodu-convert: DIR/pipe.mp4: the file cannot be created: it is a named pipe (FIFO)\n",
       [](const std::string& folder) {
         ASSERT_EQ(::mkfifo((folder + "/pipe.mp4").c_str(), 0666), 0);
       }},
      {{"DIR", "DIR/null.gif"},
       "vodu-convert: DIR/null.gif: the file cannot be created: it is a character device\n",
       [](const std::string& folder) {
         ASSERT_EQ(::mknod((folder + "/null.gif").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       }},
      {{"DIR/\033]0;owned\a\033[2J"},
       "vodu-convert: DIR/$'\\033']0;owned$'\\a\\033'[2J: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    WriteSourceFrame(folder / "frame-0000.png", 3, 3, 0);
    ASSERT_TRUE(testing::WriteFileText(folder / "note", "a file"));
    if (c.make) c.make(folder.Path());
    if (::testing::Test::HasFatalFailure()) return;
    const std::set<std::string> before = EntriesBelow(folder.Path());
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(WithFolder(arg, folder.Path()));
    const testing::ProcessOutcome run = Convert(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_EQ(run.err, WithFolder(c.err, folder.Path()));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(EntriesBelow(folder.Path()), before) << args.back();
  }
}

// Permission bits bind only an ordinary user: as root the program runs in a child that drops to
// one. A folder the user cannot write in, or cannot make the output folder in, exits with 2
// before any frame is converted.
TEST(OutputProblems, AnUnwritableOutputFolderExitsWithTwo) {
  struct Case {
    std::string output; // under the folder
    std::string lockedFolder;
  };
  const Case cases[] = {{"out", "out"}, {"locked/out", "locked"}, {"locked/out/", "locked"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempFolder folder;
    WriteSourceFrame(folder / "frame-0000.png", 3, 3, 0);
    WriteSourceFrame(folder / "frame-0001.png", 3, 3, 1);
    ASSERT_TRUE(fs::create_directory(folder / c.lockedFolder));
    ASSERT_TRUE(testing::GiveToUnprivilegedUser(folder.Path()));
    fs::permissions(folder / c.lockedFolder, fs::perms::owner_read | fs::perms::owner_exec);
    testing::ProcessOptions options;
    options.unprivileged = true;
    const bool slash = c.output.back() == '/';
    const std::vector<std::string> args =
        slash ? std::vector<std::string>{folder.Path(), folder / c.output}
              : std::vector<std::string>{"--output", folder / c.output, folder.Path()};
    const testing::ProcessOutcome run = Convert(args, options);
    ASSERT_NE(run.status, testing::CannotDropRights);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vodu-convert: " + folder / c.output + ": Permission denied\n");
    EXPECT_EQ(Entries(folder / c.lockedFolder).size(), 0u);
    EXPECT_FALSE(fs::exists(folder / "frame-vodu-0000.png"));
  }
}

// Anything that exists and is no folder is footage, handed to the footage converter; a frame
// folder with a movie's extension is too. Either converter makes the file or names the input
// with its reason and exits with 2; the frame path is not taken.
TEST(Dispatch, FootageAndMoviesGoToTheFootageConverter) {
  TempFolder folder;
  WriteSourceFrame(folder / "frame-0000.png", 4, 4, 0);
  ASSERT_TRUE(testing::WriteFileText(folder / "clip.mp4", "not a video at all\n"));
  struct Case {
    std::vector<std::string> args;
    std::string input, output; // the file named in a message, and the file made
  };
  const Case cases[] = {
      {{folder / "clip.mp4"}, folder / "clip.mp4", folder / "clip-vodu.mp4"},
      {{folder / "clip.mp4", folder / "out.gif"}, folder / "clip.mp4", folder / "out.gif"},
      {{folder / "clip.mp4", folder / "frames/"}, folder / "clip.mp4", folder / "frames"},
      {{folder.Path(), folder / "movie.mp4"}, folder.Path(), folder / "movie.mp4"},
      {{folder.Path(), folder / "movie.WEBM"}, folder.Path(), folder / "movie.WEBM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const testing::ProcessOutcome run = Convert(c.args);
    if (run.status == 0) {
      EXPECT_TRUE(fs::is_directory(c.output) || fs::file_size(c.output) > 0);
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err.rfind("vodu-convert: " + c.input + ": ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(fs::exists(c.output));
    }
    EXPECT_FALSE(fs::exists(folder / "frame-vodu-0000.png"));
  }
  // The text named .mp4 is no video: its conversion cannot succeed.
  EXPECT_EQ(Convert({folder / "clip.mp4"}).status, 2);
}

TEST(Dispatch, FootageIsNotReplacedByItsOwnResult) {
  TempFolder folder;
  ASSERT_TRUE(testing::WriteFileText(folder / "clip.mp4", "the source"));
  ASSERT_EQ(::symlink("clip.mp4", (folder / "same.mp4").c_str()), 0);
  for (const std::string& output : {folder / "clip.mp4", folder / "same.mp4"}) {
    const testing::ProcessOutcome run = Convert({folder / "clip.mp4", output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vodu-convert: " + output + ": the output would replace the input\n");
    EXPECT_EQ(ReadFileText(folder / "clip.mp4"), "the source");
  }
}

struct Stat {
  ino_t inode = 0;
  timespec modified{};
};

Stat StatOf(const std::string& path) {
  struct stat st {};
  Stat result;
  if (::stat(path.c_str(), &st) == 0) result = {st.st_ino, st.st_mtim};
  return result;
}

bool Same(const Stat& a, const Stat& b) {
  return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// A run killed part-way, then resumed: the frames it completed are kept as they are (same inode,
// same time of change); a converted file cut off, one of another size, a link and the missing
// ones are made anew; every file ends up as the engine makes it. What a save does with a link
// is the writer's own affair; the resumed run only must not take it for its frame.
TEST(SkipExisting, ResumesAnInterruptedRun) {
  TempFolder folder;
  const int count = 24;
  for (int n = 0; n < count; ++n)
    WriteSourceFrame(folder / frames::SourceFrameName(n), 40, 30, unsigned(n));

  // The first run is killed once a few frames are done; a level 9 save of a 640 x 480 mosaic
  // takes long enough that many are not.
  testing::ProcessOptions first;
  first.whileRunning = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int done = 0;
      for (int n = 0; n < count; ++n)
        done += fs::exists(folder / frames::OutputFrameName(n));
      if (done >= 6) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  // RunProcess kills a child that is still running when its time is up: no time beyond the wait.
  first.timeLimit = std::chrono::seconds(0);
  const testing::ProcessOutcome killed = Convert({"--jobs", "2", "-q", folder.Path()}, first);
  ASSERT_FALSE(killed.exited);

  std::vector<int> complete;
  for (int n = 0; n < count; ++n)
    if (fs::exists(folder / frames::OutputFrameName(n))) complete.push_back(n);
  ASSERT_GE(complete.size(), 6u);
  ASSERT_LT(complete.size(), std::size_t(count)) << "the run finished before it was killed";

  const std::string cut = folder / frames::OutputFrameName(complete[0]);
  const std::string cutBytes = ReadFileText(cut);
  ASSERT_TRUE(testing::WriteFileText(cut, cutBytes.substr(0, cutBytes.size() - 5)));
  const std::string resized = folder / frames::OutputFrameName(complete[1]);
  WriteSourceFrame(resized, 640, 479, 7); // a complete PNG, one row short of the mosaic
  // A link to a complete conversion of another frame is no converted file of this one.
  const std::string linked = folder / frames::OutputFrameName(complete[2]);
  fs::remove(linked);
  fs::copy_file(folder / frames::OutputFrameName(complete[3]), folder / "elsewhere.png");
  fs::create_symlink("elsewhere.png", linked);
  const std::vector<int> redone = {complete[0], complete[1], complete[2]};

  std::vector<Stat> before(count);
  for (int n : complete)
    before[n] = StatOf(folder / frames::OutputFrameName(n));
  const testing::ProcessOutcome resumed =
      Convert({"--skip-existing", "--jobs", "2", "-q", folder.Path()});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.err, "");
  for (int n = 0; n < count; ++n) {
    const std::string output = folder / frames::OutputFrameName(n);
    const bool wasComplete = std::count(complete.begin(), complete.end(), n) > 0;
    const bool wasDamaged = std::count(redone.begin(), redone.end(), n) > 0;
    EXPECT_TRUE(ReadFileText(output) == ExpectedBytes(folder / frames::SourceFrameName(n))) << n;
    if (wasComplete && !wasDamaged) {
      EXPECT_TRUE(Same(StatOf(output), before[n])) << n << " redone";
    }
    if (wasDamaged) {
      EXPECT_FALSE(Same(StatOf(output), before[n])) << n << " kept";
    }
  }

  // At another brick count no file is complete: all are made anew, at that count.
  const Stat kept = StatOf(folder / frames::OutputFrameName(5));
  EXPECT_EQ(Convert({"--skip-existing", "--bricks", "4", "-q", folder.Path()}).status, 0);
  EXPECT_FALSE(Same(StatOf(folder / frames::OutputFrameName(5)), kept));
  EXPECT_TRUE(ReadFileText(folder / frames::OutputFrameName(5)) ==
              ExpectedBytes(folder / frames::SourceFrameName(5), 4));
}

// With --bricks each frame is reduced (or enlarged) to the brick count first, whatever its size:
// also a frame wider than a mosaic could be; a count whose mosaic could not exist fails that
// frame alone.
TEST(Bricks, EachFrameIsResampledBeforeItIsRendered) {
  struct Case {
    std::vector<std::string> bricks;
    int wide, high;
  };
  const Case cases[] = {
      {{"--bricks", "5"}, 5, 0}, {{"--bricks=3x7"}, 3, 7}, {{"--bri", "9"}, 9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bricks.back());
    TempFolder folder;
    const std::pair<int, int> sizes[] = {{40, 30}, {3, 2}, {2100, 3}, {7, 7}};
    for (int n = 0; n < 4; ++n)
      WriteSourceFrame(folder / frames::SourceFrameName(n), sizes[n].first, sizes[n].second,
                       unsigned(n));
    std::vector<std::string> args = c.bricks;
    args.insert(args.end(), {"-q", "--jobs", "2", folder.Path(), folder / "out/"});
    const testing::ProcessOutcome run = Convert(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (int n = 0; n < 4; ++n)
      EXPECT_TRUE(ReadFileText(folder / ("out/" + frames::OutputFrameName(n))) ==
                  ExpectedBytes(folder / frames::SourceFrameName(n), c.wide, c.high))
          << n;
  }

  TempFolder folder;
  WriteSourceFrame(folder / "frame-0000.png", 4, 4, 0);
  WriteSourceFrame(folder / "frame-0001.png", 1, 300, 1); // 10 bricks across: 3000 down
  const testing::ProcessOutcome run = Convert({"--bricks", "10", folder.Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("vodu-convert: frame-0001.png: ") +
                         mosaic::Describe(mosaic::RenderResult::TooLarge) +
                         " (10 x 3000 bricks from 1 x 300 pixels)\n"
                         "vodu-convert: 1 of 2 frames not converted\n");
  EXPECT_TRUE(fs::exists(folder / "frame-vodu-0000.png"));
  EXPECT_FALSE(fs::exists(folder / "frame-vodu-0001.png"));
}

// What goes to standard output is checked as GNU tools check it: a full device is reported and
// the exit status is not 0.
TEST(StandardOutput, AWriteErrorIsReported) {
  TempFolder empty, gap;
  WriteSourceFrame(gap / "frame-0000.png", 2, 2, 0);
  WriteSourceFrame(gap / "frame-0002.png", 2, 2, 2);
  const std::vector<std::string> cases[] = {
      {"--help"}, {"--version"}, {empty.Path()}, {"-q", gap.Path()}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    const testing::ProcessOutcome run = Convert(args, {.outTo = "/dev/full"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vodu-convert: write error: No space left on device\n");
  }
  EXPECT_TRUE(fs::exists(gap / "frame-vodu-0000.png")); // the notice comes after the work
}

} // namespace
} // namespace vodu::convert
