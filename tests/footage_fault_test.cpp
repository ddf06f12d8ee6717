// Footage that cannot be converted, and outputs that cannot be created or written to the end (a
// full device): each gives the file at fault and a reason, and leaves nothing under the output
// name, not even a temporary file. Damage in the middle of a clip is a warning, and the frames
// around it are converted.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/memory_budget.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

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

} // namespace
} // namespace vodu::convert
