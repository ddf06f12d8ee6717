// Footage that names other files or addresses (concat lists, playlists, session descriptions,
// image name patterns) is read from its own bytes or refused, and nothing else is opened: the
// built vodu-convert runs under strace, which sees every open and every socket of the process
// and its threads, whichever library makes them. Any path opened besides the input (opened
// once), the run's own output and the system's files the program always reads fails the test,
// as does any socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr const char* Strace = "/usr/bin/strace";

// What the program reads whatever its input: libraries, the processor and memory limits, the
// sanitizers' own files.
bool SystemFile(const std::string& path) {
  for (const char* prefix : {"/proc/", "/sys/", "/usr/", "/lib/", "/lib64/", "/etc/ld.so",
                             "/etc/gcrypt/", "/dev/urandom"})
    if (path.starts_with(prefix)) return true;
  return false;
}

struct Reach {
  std::string error;               // the probe could not run
  int inputOpens = 0;              // opens of the input's path
  std::vector<std::string> others; // every other path opened, and every socket call
  testing::ProcessOutcome outcome;
};

// Runs vodu-convert --quiet args... under strace, following every thread and child.
Reach RunTraced(const TempFolder& folder, const std::string& input,
                const std::vector<std::string>& args) {
  Reach reach;
  if (!fs::exists(Strace)) {
    reach.error = std::string(Strace) + " is missing (Debian's strace package)";
    return reach;
  }
  const std::string log = folder / "trace.log";
  std::vector<std::string> argv = {"-f",     "-qq",
                                   "-o",     log,
                                   "-e",     "trace=open,openat,creat,socket,connect,bind",
                                   "--",     VODU_CONVERT_EXE,
                                   "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessOptions options;
  options.cwd = folder.Path();
  // LeakSanitizer cannot stop the world under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
  reach.outcome = testing::RunProcess(Strace, argv, options);
  std::ifstream lines(log);
  if (!lines) {
    reach.error = "no trace written; strace said: " + reach.outcome.err;
    return reach;
  }
  for (std::string line; std::getline(lines, line);) {
    if (line.find("socket(") != std::string::npos || line.find("connect(") != std::string::npos ||
        line.find("bind(") != std::string::npos) {
      reach.others.push_back(line);
      continue;
    }
    const std::size_t open = line.find("open");
    const std::size_t quote = line.find('"', open);
    if (open == std::string::npos || quote == std::string::npos) continue;
    const std::size_t end = line.find('"', quote + 1);
    const std::string path = line.substr(quote + 1, end - quote - 1);
    // Folders, and the names on the way to the output that are opened one at a time (O_PATH)
    // to check the links among them: such descriptors read nothing.
    if (line.find("O_DIRECTORY") != std::string::npos || line.find("O_PATH") != std::string::npos ||
        SystemFile(path))
      continue;
    if (path == input)
      ++reach.inputOpens;
    else
      reach.others.push_back(path);
  }
  fs::remove(log);
  return reach;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string SecretClip(const TempFolder& folder) {
  testing::ClipPlan plan;
  plan.frames = 3;
  return testing::WriteClip(folder / "secret.mkv", plan);
}

struct ReachCase {
  const char* what;
  const char* input; // its name in the folder
  std::function<std::string(const TempFolder&)> setup;
  const char* output; // its name in the folder
  int status;
  const char* reason; // after "vodu-convert: INPUT: "; empty: converted
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.what; }

class FootageReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(FootageReach, OpensTheInputAloneAndNoSocket) {
  const ReachCase& c = GetParam();
  TempFolder folder;
  ASSERT_EQ(c.setup(folder), "");
  const std::string input = folder / c.input;
  const Reach reach = RunTraced(folder, input, {input, folder / c.output});
  ASSERT_EQ(reach.error, "");
  ASSERT_TRUE(reach.outcome.exited);
  EXPECT_EQ(reach.outcome.status, c.status) << reach.outcome.err;
  EXPECT_EQ(reach.inputOpens, 1);
  std::vector<std::string> others;
  std::string temporary = "."; // the output's temporary file: .NAME.XXXXXX
  temporary.append(c.output).push_back('.');
  for (const std::string& other : reach.others)
    if (!fs::path(other).filename().string().starts_with(temporary)) others.push_back(other);
  EXPECT_EQ(others, std::vector<std::string>{});
  if (*c.reason != 0) {
    EXPECT_EQ(reach.outcome.err, "vodu-convert: " + input + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(folder / c.output));
  } else {
    EXPECT_EQ(reach.outcome.err, "");
    EXPECT_TRUE(fs::is_regular_file(folder / c.output));
  }
}

std::string ConcatOfAnotherFile(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "ffconcat version 1.0\nfile 'secret.mkv'\n");
  return SecretClip(folder);
}

std::string ConcatOfItself(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "ffconcat version 1.0\nfile 'in.mp4'\nfile 'in.mp4'\n");
  return {};
}

// A description of video sent to a multicast group: read, it binds the port and converts
// whatever arrives.
std::string SessionDescription(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 239.255.0.1/1\n"
                               "t=0 0\nm=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n");
  return {};
}

std::string HlsPlaylist(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsecret.mkv\n"
                               "#EXT-X-ENDLIST\n");
  return SecretClip(folder);
}

std::string DashManifest(const TempFolder& folder) {
  WriteText(folder / "in.mp4",
            "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
            "type=\"static\" mediaPresentationDuration=\"PT1S\" "
            "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period><AdaptationSet "
            "mimeType=\"video/x-matroska\"><Representation id=\"1\" bandwidth=\"1000\">"
            "<BaseURL>secret.mkv</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
  return SecretClip(folder);
}

std::string VobSubIndex(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "# VobSub index file, v7 (do not modify this line!)\n"
                               "size: 720x576\nid: en, index: 0\n"
                               "timestamp: 00:00:01:000, filepos: 000000000\n");
  WriteText(folder / "in.sub", std::string(2048, '\0'));
  return {};
}

std::string Subtitles(const TempFolder& folder) {
  WriteText(folder / "in.mp4", "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, "
                               "Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:01.00,"
                               "Default,hello\n");
  return {};
}

// A still whose name reads as an image pattern, beside files the pattern would match.
std::string StillNamed(const TempFolder& folder, const std::string& name) {
  testing::ClipPlan plan;
  plan.format = "image2";
  plan.videoCodec = "png";
  plan.audioCodec = nullptr;
  plan.frames = 1;
  if (std::string e = testing::WriteClip(folder / "made.png", plan); !e.empty()) return e;
  fs::rename(folder / "made.png", folder / name);
  for (const char* other : {"still-000.png", "still-001.png", "still-002.png"})
    fs::copy_file(folder / name, folder / other);
  return {};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootageReach,
    ::testing::Values(
        ReachCase{"concat_list_of_another_file", "in.mp4", ConcatOfAnotherFile, "out.mp4", 2,
                  "it refers to another file or address (a concat list), which is not read"},
        ReachCase{"concat_list_of_itself", "in.mp4", ConcatOfItself, "out.gif", 2,
                  "it refers to another file or address (a concat list), which is not read"},
        ReachCase{"session_description", "in.mp4", SessionDescription, "out.mp4", 2,
                  "it refers to another file or address (an SDP session description), which "
                  "is not read"},
        ReachCase{"hls_playlist", "in.mp4", HlsPlaylist, "out.mp4", 2,
                  "it refers to another file or address (an HLS playlist), which is not read"},
        ReachCase{"dash_manifest", "in.mp4", DashManifest, "out.mp4", 2,
                  "it refers to another file or address (a DASH manifest), which is not read"},
        ReachCase{"vobsub_index", "in.mp4", VobSubIndex, "out.mp4", 2,
                  "it refers to another file or address (a VobSub index), which is not read"},
        ReachCase{"subtitles", "in.mp4", Subtitles, "out.mp4", 2,
                  "its format is not one that is read (SSA (SubStation Alpha) subtitle)"},
        ReachCase{"still_named_as_a_numbered_pattern", "still-%03d.png",
                  [](const TempFolder& f) { return StillNamed(f, "still-%03d.png"); }, "out.png", 0,
                  ""},
        ReachCase{"still_named_as_a_wildcard_pattern", "still-*.png",
                  [](const TempFolder& f) { return StillNamed(f, "still-*.png"); }, "out.png", 0,
                  ""}),
    [](const auto& info) { return std::string(info.param.what); });

// The probe sees what the converter opens on its threads: a movie's temporary file.
TEST(FootageReachProbe, SeesTheOutputsTemporaryFile) {
  TempFolder folder;
  ASSERT_EQ(SecretClip(folder), "");
  const std::string input = folder / "secret.mkv";
  const Reach reach = RunTraced(folder, input, {input, folder / "made.mp4"});
  ASSERT_EQ(reach.error, "");
  EXPECT_EQ(reach.outcome.status, 0) << reach.outcome.err;
  EXPECT_EQ(reach.inputOpens, 1);
  ASSERT_EQ(reach.others.size(), 1u);
  EXPECT_TRUE(fs::path(reach.others[0]).filename().string().starts_with(".made.mp4."))
      << reach.others[0];
}

} // namespace
} // namespace vodu::convert
