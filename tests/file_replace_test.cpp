// Replacing a file as a whole: what a link, a directory, a sticky folder, a read-only or full
// device under the name does; the modes and owners a replaced file keeps; stale temporary files
// and the writers that run beside the sweep; the end on a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/file_replace.h"
#include "platform/signal_cleanup.h"
#include "platform/text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process_run.h"
#include "tests/support/save_temporaries.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace vodu::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = testing::UnprivilegedUser; // the user the rows that need one run as

void WriteText(const fs::path& path, const std::string& text) {
  EXPECT_TRUE(testing::WriteFileText(path, text)) << path;
}
std::string ReadText(const fs::path& path) { return testing::ReadFileText(path); }

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Entries of the temporary form ".<name>.XXXXXX".
std::set<std::string> Temporaries(const fs::path& folder) {
  return testing::SaveTemporaries(folder.string());
}

ReplaceResult Replace(const std::string& name, const std::string& content) {
  return ReplaceFile(name, [&](ByteSink& sink) {
    return sink.Write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  });
}

// A Unix socket bound at name, as a server leaves it; the descriptor is closed, the name stays.
bool BindSocket(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

using testing::DefaultEndSignals;

using testing::RunInChild;

std::string Encode(const ReplaceResult& r) {
  return std::to_string(int(r.failure)) + " " + Describe(r);
}

class FileReplaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Open to everyone, so that the rows that drop root's rights can work here.
    folder_.reset();
    folder_ = std::make_unique<testing::TempCurrentFolder>(testing::FolderAccess::Everyone, "work");
    ASSERT_TRUE(folder_->Entered());
    dir_ = folder_->Path();
    fs::create_directories(dir_ / "outside");
  }
  void TearDown() override { folder_.reset(); }

  std::unique_ptr<testing::TempCurrentFolder> folder_;
  fs::path dir_;
};

// What each kind of entry under the name becomes. The writer runs as root unless the row asks
// for Nobody; a row's check sees the folder afterwards.
TEST_F(FileReplaceTest, WhatTheNameHolds) {
  using Failure = ReplaceResult::Failure;
  struct Case {
    const char* what;
    std::function<void()> make; // run as root, in the folder
    bool unprivileged;
    Failure failure;
    int error;
    std::function<void()> check;
  };
  const auto victimKept = [] {
    EXPECT_EQ(ReadText("../outside/victim"), "victim");
    EXPECT_EQ(fs::status("../outside/victim").permissions(), fs::perms(0600));
    EXPECT_EQ(Entries("../outside"), std::set<std::string>{"victim"});
  };
  const auto replaced = [] {
    EXPECT_FALSE(fs::is_symlink("frame-vodu-0000.png"));
    EXPECT_EQ(ReadText("frame-vodu-0000.png"), "new");
  };
  const auto plantVictim = [] {
    WriteText("../outside/victim", "victim");
    fs::permissions("../outside/victim", fs::perms(0600));
  };
  const Case cases[] = {
      {"new name", [] {}, false, Failure::None, 0, replaced},
      {"link to a file outside the folder",
       [&] {
         plantVictim();
         fs::create_symlink("../outside/victim", "frame-vodu-0000.png");
       },
       false, Failure::None, 0,
       [&] {
         replaced();
         victimKept();
       }},
      {"link to a source frame",
       [] {
         WriteText("frame-0001.png", "source");
         fs::create_symlink("frame-0001.png", "frame-vodu-0000.png");
       },
       false, Failure::None, 0,
       [&] {
         replaced();
         EXPECT_EQ(ReadText("frame-0001.png"), "source");
       }},
      {"dangling link", [] { fs::create_symlink("nothing", "frame-vodu-0000.png"); }, false,
       Failure::None, 0,
       [&] {
         replaced();
         EXPECT_FALSE(fs::exists("nothing"));
       }},
      {"link planted by another user in a sticky folder",
       [&] {
         plantVictim();
         fs::permissions(".", fs::perms(01777));
         const std::string planted = RunInChild(true, [] {
           return ::symlink("../outside/victim", "frame-vodu-0000.png") == 0 ? "" : "symlink";
         });
         ASSERT_EQ(planted, "");
         struct stat st {};
         ASSERT_EQ(::lstat("frame-vodu-0000.png", &st), 0);
         EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? Nobody : ::geteuid());
       },
       false, Failure::None, 0,
       [&] {
         replaced();
         victimKept();
       }},
      // The kernel lets no one but its owner remove a name in a sticky folder: the link stays
      // and nothing is written through it.
      {"root's link in a sticky folder, written by another user",
       [&] {
         plantVictim();
         fs::permissions("../outside/victim", fs::perms::all);
         fs::permissions(".", fs::perms(01777));
         fs::create_symlink("../outside/victim", "frame-vodu-0000.png");
       },
       true, Failure::WriteFailed, EPERM,
       [] {
         EXPECT_TRUE(fs::is_symlink("frame-vodu-0000.png"));
         EXPECT_EQ(ReadText("../outside/victim"), "victim");
       }},
      {"directory",
       [] {
         fs::create_directory("frame-vodu-0000.png");
         WriteText("frame-vodu-0000.png/inside", "x");
       },
       false, Failure::CannotCreate, EISDIR,
       [] { EXPECT_EQ(ReadText("frame-vodu-0000.png/inside"), "x"); }},
      {"pipe", [] { ASSERT_EQ(::mkfifo("frame-vodu-0000.png", 0666), 0); }, false,
       Failure::CannotCreate, IsPipe,
       [] { EXPECT_EQ(fs::status("frame-vodu-0000.png").type(), fs::file_type::fifo); }},
      {"socket", [] { ASSERT_TRUE(BindSocket("frame-vodu-0000.png")); }, false,
       Failure::CannotCreate, IsSocket,
       [] { EXPECT_EQ(fs::status("frame-vodu-0000.png").type(), fs::file_type::socket); }},
      // Devices that root may make; /dev/null's numbers and a loop device's that is not opened.
      {"character device",
       [] { ASSERT_EQ(::mknod("frame-vodu-0000.png", S_IFCHR | 0666, makedev(1, 3)), 0); }, false,
       Failure::CannotCreate, IsCharacterDevice,
       [] { EXPECT_EQ(fs::status("frame-vodu-0000.png").type(), fs::file_type::character); }},
      {"block device",
       [] { ASSERT_EQ(::mknod("frame-vodu-0000.png", S_IFBLK | 0600, makedev(7, 200)), 0); }, false,
       Failure::CannotCreate, IsBlockDevice,
       [] { EXPECT_EQ(fs::status("frame-vodu-0000.png").type(), fs::file_type::block); }},
      {"read-only file",
       [] {
         WriteText("frame-vodu-0000.png", "earlier");
         fs::permissions("frame-vodu-0000.png", fs::perms(0444));
       },
       true, Failure::CannotCreate, EACCES,
       [] { EXPECT_EQ(ReadText("frame-vodu-0000.png"), "earlier"); }},
      {"read-only folder",
       [] {
         WriteText("frame-vodu-0000.png", "earlier");
         fs::permissions("frame-vodu-0000.png", fs::perms::all);
         fs::permissions(".", fs::perms(0555));
       },
       true, Failure::CannotCreate, EACCES,
       [] { EXPECT_EQ(ReadText("frame-vodu-0000.png"), "earlier"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.make();
    if (::testing::Test::HasFatalFailure()) return;
    const std::set<std::string> before = Entries(".");
    const std::string got =
        RunInChild(c.unprivileged, [] { return Encode(Replace("frame-vodu-0000.png", "new")); });
    ReplaceResult expected;
    expected.failure = c.failure;
    expected.error = c.error;
    EXPECT_EQ(got, Encode(expected));
    fs::permissions(".", fs::perms::all);
    std::set<std::string> after = before;
    after.insert("frame-vodu-0000.png");
    EXPECT_EQ(Entries("."), after) << "a temporary file was left";
    c.check();
  }
}

// The folders on the way to the name. A link in a sticky folder that anyone may write to (as
// /tmp) is followed only when it belongs to that folder's owner or to the writer, whatever the
// kernel's fs.protected_symlinks says; other links are followed. The sweep of stale temporary
// files takes the same way. Each row writes through "shared", whose links lead to "outside".
TEST_F(FileReplaceTest, LinksOnTheWayToTheName) {
  ASSERT_EQ(::geteuid(), 0u) << "links that belong to another user need root";
  using Failure = ReplaceResult::Failure;
  struct Link {
    const char* name; // in shared
    const char* target;
    uid_t owner;
  };
  struct Case {
    const char* what;
    mode_t sharedMode;
    uid_t sharedOwner;
    std::vector<Link> links;
    const char* folder; // where the file is written, from the work folder
    bool absolute;      // the folder given as a full path
    bool unprivileged;  // the writer drops to Nobody
    int error;          // 0: written into outside
  };
  constexpr uid_t Root = 0;
  const Case cases[] = {
      {"another user's link in a sticky folder",
       01777,
       Root,
       {{"frames", "../../outside", Nobody}},
       "shared/frames",
       false,
       false,
       UntrustedLink},
      {"the same, given as a full path with a slash at the end",
       01777,
       Root,
       {{"frames", "../../outside", Nobody}},
       "shared/frames/",
       true,
       false,
       UntrustedLink},
      {"a trusted link that leads through another user's",
       01777,
       Root,
       {{"frames", "planted", Root}, {"planted", "../../outside", Nobody}},
       "shared/frames",
       false,
       false,
       UntrustedLink},
      {"another user's link further up the path",
       01777,
       Root,
       {{"up", "../..", Nobody}},
       "shared/up/outside",
       false,
       false,
       UntrustedLink},
      {"the folder owner's link in a sticky folder",
       01777,
       Nobody,
       {{"frames", "../../outside", Nobody}},
       "shared/frames",
       false,
       false,
       0},
      {"the writer's own link in another user's sticky folder",
       01777,
       Nobody,
       {{"frames", "../../outside", Root}},
       "shared/frames",
       true,
       false,
       0},
      {"another user's link, written by that user",
       01777,
       Root,
       {{"frames", "../../outside", Nobody}},
       "shared/frames",
       false,
       true,
       0},
      {"another user's link in a folder that is not sticky",
       0777,
       Root,
       {{"frames", "../../outside", Nobody}},
       "shared/frames",
       false,
       false,
       0},
      {"another user's link in a sticky folder only its owner writes",
       01755,
       Root,
       {{"frames", "../../outside", Nobody}},
       "shared/frames",
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    fs::create_directory("shared");
    for (const Link& link : c.links) {
      const std::string name = std::string("shared/") + link.name;
      fs::create_symlink(link.target, name);
      ASSERT_EQ(::lchown(name.c_str(), link.owner, link.owner), 0);
    }
    ASSERT_EQ(::chown("shared", c.sharedOwner, c.sharedOwner), 0);
    ASSERT_EQ(::chmod("shared", c.sharedMode), 0);
    WriteText("../outside/.frame-vodu-0001.png.AbCdEf", "stale");
    ASSERT_TRUE(testing::GiveToUnprivilegedUser("../outside"));
    const std::string folder = (c.absolute ? fs::current_path().string() + "/" : "") + c.folder;
    const std::string got = RunInChild(c.unprivileged, [&] {
      const std::string name = folder + (folder.back() == '/' ? "" : "/") + "frame-vodu-0000.png";
      const int swept = RemoveStaleTemporaries(folder, [](std::string_view) { return true; });
      return Encode(Replace(name, "new")) + ", swept " + std::to_string(swept);
    });
    ReplaceResult expected;
    expected.failure = c.error == 0 ? Failure::None : Failure::CannotCreate;
    expected.error = c.error;
    EXPECT_EQ(got, Encode(expected) + (c.error == 0 ? ", swept 1" : ", swept 0"));
    if (c.error == 0) {
      EXPECT_EQ(ReadText("../outside/frame-vodu-0000.png"), "new");
    } else {
      EXPECT_EQ(Entries("../outside"), std::set<std::string>{".frame-vodu-0001.png.AbCdEf"});
    }
    ::chmod("shared", 0777);
  }
}

// The rows that need a device of their own: a tmpfs mounted in a private mount namespace of the
// child, full or read-only. The old file keeps its content and no temporary file is left.
TEST_F(FileReplaceTest, DeviceFullOrReadOnly) {
  struct Case {
    const char* what;
    bool readOnly;
    std::string content;
    ReplaceResult::Failure failure;
    int error;
  };
  const Case cases[] = {
      {"full device", false, std::string(256 * 1024, 'x'), ReplaceResult::Failure::WriteFailed,
       ENOSPC},
      {"read-only file system", true, "new", ReplaceResult::Failure::CannotCreate, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories("mnt");
    const std::string got = RunInChild(false, [&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private";
      if (::mount("tmpfs", "mnt", "tmpfs", 0, "size=64k") != 0)
        return std::string("mount: ") + std::strerror(errno);
      WriteText("mnt/frame.png", "earlier");
      if (c.readOnly && ::mount(nullptr, "mnt", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "remount";
      std::string out = Encode(Replace("mnt/frame.png", c.content));
      if (ReadText("mnt/frame.png") != "earlier") out += " (old file lost)";
      if (Entries("mnt") != std::set<std::string>{"frame.png"}) out += " (temporary left)";
      return out;
    });
    ReplaceResult expected;
    expected.failure = c.failure;
    expected.error = c.error;
    EXPECT_EQ(got, Encode(expected));
  }
}

TEST_F(FileReplaceTest, FailuresCarryTheSystemsReason) {
  using Failure = ReplaceResult::Failure;
  struct Case {
    Failure failure;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {Failure::None, 0, "written"},
      {Failure::CannotCreate, 0, "the file cannot be created"},
      {Failure::CannotCreate, EACCES, "the file cannot be created: Permission denied"},
      {Failure::CannotCreate, EROFS, "the file cannot be created: Read-only file system"},
      {Failure::CannotCreate, EISDIR, "the file cannot be created: Is a directory"},
      {Failure::CannotCreate, IsPipe, "the file cannot be created: it is a named pipe (FIFO)"},
      {Failure::CannotCreate, IsSocket, "the file cannot be created: it is a socket"},
      {Failure::CannotCreate, IsCharacterDevice,
       "the file cannot be created: it is a character device"},
      {Failure::CannotCreate, IsBlockDevice, "the file cannot be created: it is a block device"},
      {Failure::CannotCreate, UntrustedLink,
       "the file cannot be created: a link that another user made in a folder anyone may write "
       "to is not followed"},
      {Failure::WriteFailed, ENOSPC, "writing the file failed: No space left on device"},
      {Failure::WriteFailed, EPERM, "writing the file failed: Operation not permitted"},
  };
  for (const Case& c : cases) {
    ReplaceResult r;
    r.failure = c.failure;
    r.error = c.error;
    EXPECT_EQ(Describe(r), c.text);
  }
}

// A replaced file keeps its permission bits (not its set-id bits) whatever the umask; a new file
// and one that replaces a link take the umask's.
TEST_F(FileReplaceTest, ModeKeptOnReplaceAndNewFilesTakeTheUmasks) {
  struct Case {
    const char* what;
    int oldMode; // -1: no file; -2: a link
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"replaced, stricter umask", 0640, 077, 0640},
      {"replaced, looser umask", 0600, 0, 0600},
      {"replaced executable", 0755, 022, 0755},
      {"replaced set-user-id file", 04755, 022, 0755},
      {"new file", -1, 027, 0640},
      {"new file, no umask", -1, 0, 0666},
      {"link", -2, 022, 0644},
  };
  const mode_t saved = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::umask(0);
    fs::remove("frame.png");
    fs::remove("target");
    if (c.oldMode >= 0) {
      WriteText("frame.png", "earlier");
      ASSERT_EQ(::chmod("frame.png", mode_t(c.oldMode)), 0);
    } else if (c.oldMode == -2) {
      WriteText("target", "earlier");
      ::chmod("target", 0600);
      fs::create_symlink("target", "frame.png");
    }
    ::umask(c.umask);
    ASSERT_TRUE(Replace("frame.png", "new").Ok());
    struct stat st {};
    ASSERT_EQ(::lstat("frame.png", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
  }
  ::umask(saved);
}

// As root, a replaced file keeps its owner and group; an ordinary user's replacement is its own.
TEST_F(FileReplaceTest, OwnerKeptWhenRunningAsRoot) {
  ASSERT_EQ(::geteuid(), 0u) << "keeping another user's ownership needs root";
  WriteText("theirs.png", "earlier");
  ASSERT_EQ(::chown("theirs.png", Nobody, Nobody), 0);
  ASSERT_TRUE(Replace("theirs.png", "new").Ok());
  struct stat st {};
  ASSERT_EQ(::stat("theirs.png", &st), 0);
  EXPECT_EQ(st.st_uid, Nobody);
  EXPECT_EQ(st.st_gid, Nobody);
  EXPECT_EQ(ReadText("theirs.png"), "new");

  WriteText("roots.png", "earlier");
  ASSERT_EQ(::chmod("roots.png", 0666), 0);
  EXPECT_EQ(RunInChild(true, [] { return Encode(Replace("roots.png", "new")); }),
            Encode(ReplaceResult{}));
  ASSERT_EQ(::stat("roots.png", &st), 0);
  EXPECT_EQ(st.st_uid, Nobody);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

bool OursForTest(std::string_view base) { return base.starts_with("frame-vodu-"); }

// The sweep removes what a killed writer left and keeps a live writer's file and everything
// that only looks similar.
TEST_F(FileReplaceTest, SweepRemovesStaleTemporariesOnly) {
  WriteText(".frame-vodu-0000.png.Ab12Cd", "stale, unlocked");
  // A writer killed in the middle of its write: its file stays, its lock is gone.
  const pid_t killed = ::fork();
  if (killed == 0) {
    FileReplacement replacement("frame-vodu-0001.png");
    if (!replacement.Opened().Ok()) _exit(1);
    replacement.Sink().Write(reinterpret_cast<const std::uint8_t*>("part"), 4);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Temporaries(".").size(), 2u);

  const std::set<std::string> kept = {
      ".notes.txt.Ab12Cd",          // not a name of ours
      ".frame-vodu-0002.png.Ab12C", // five characters
      ".frame-vodu-0002.png.Ab-2Cd",
      ".frame-vodu-0002.png.dir123", // a directory
      ".frame-vodu-0002.png.link12", // a link
  };
  WriteText(".notes.txt.Ab12Cd", "x");
  WriteText(".frame-vodu-0002.png.Ab12C", "x");
  WriteText(".frame-vodu-0002.png.Ab-2Cd", "x");
  fs::create_directory(".frame-vodu-0002.png.dir123");
  fs::create_symlink(".frame-vodu-0000.png.Ab12Cd", ".frame-vodu-0002.png.link12");
  FileReplacement live("frame-vodu-0003.png");
  ASSERT_TRUE(live.Opened().Ok());
  const std::set<std::string> withLive = [&] {
    std::set<std::string> names = Temporaries(".");
    for (const std::string& name : kept)
      names.erase(name);
    names.erase(".frame-vodu-0000.png.Ab12Cd");
    EXPECT_EQ(names.size(), 2u); // the killed writer's and the live one
    return names;
  }();

  EXPECT_EQ(RemoveStaleTemporaries(".", OursForTest), 2);
  std::set<std::string> expected = kept;
  for (const std::string& name : withLive)
    if (name.starts_with(".frame-vodu-0003.png.")) expected.insert(name);
  EXPECT_EQ(Temporaries("."), expected);

  ASSERT_TRUE(live.Sink().Write(reinterpret_cast<const std::uint8_t*>("whole"), 5));
  ASSERT_TRUE(live.Commit().Ok());
  EXPECT_EQ(ReadText("frame-vodu-0003.png"), "whole");
  EXPECT_EQ(RemoveStaleTemporaries(".", OursForTest), 0);
}

// Three writer processes replace the same names while a fourth sweeps the folder without
// pause: a sweep that took a writer's file between its create and its lock would make that
// writer's rename fail. Every replacement succeeds, and nothing is left.
TEST_F(FileReplaceTest, WritersBesideASweepLoseNothing) {
  constexpr int Writers = 3;
  constexpr int Rounds = 300;
  std::vector<pid_t> writers;
  for (int w = 0; w < Writers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string content(1000 + w, char('a' + w));
      int failures = 0;
      for (int k = 0; k < Rounds; ++k)
        if (!Replace("frame-vodu-000" + std::to_string(k % 4) + ".png", content).Ok()) ++failures;
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  const pid_t sweeper = ::fork();
  if (sweeper == 0) {
    for (;;)
      RemoveStaleTemporaries(".", OursForTest);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a replacement failed";
  }
  ::kill(sweeper, SIGKILL);
  ::waitpid(sweeper, nullptr, 0);
  EXPECT_TRUE(Temporaries(".").empty());
  for (int k = 0; k < 4; ++k) {
    const std::string text = ReadText("frame-vodu-000" + std::to_string(k) + ".png");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text, std::string(text.size(), text[0])) << "a mixed file";
  }
}

// A process with the end signals caught, holding one replacement open: each signal removes the
// temporary file and ends with 128 + its number. With a graceful stop, the first SIGINT only
// sets the flag; the second ends the process.
TEST_F(FileReplaceTest, SignalsRemoveLiveTemporaries) {
  struct Case {
    int signal;
    bool graceful;
    int status;
  };
  const Case cases[] = {
      {SIGINT, false, 130},  {SIGTERM, false, 143}, {SIGHUP, false, 129},
      {SIGPIPE, false, 141}, {SIGINT, true, 130},   {SIGTERM, true, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.graceful ? ", graceful stop" : ""));
    testing::ReportingChild child([&](const testing::ReportingChild::Report& report) -> int {
      DefaultEndSignals();
      static std::atomic<bool> stop{false};
      EndOnSignals(c.graceful ? &stop : nullptr);
      FileReplacement replacement("frame-vodu-0000.png");
      if (!replacement.Opened().Ok() || !report('r')) return 1;
      while (!stop.load())
        ::usleep(1000);
      // The first SIGINT stopped the work: say so and wait for the second.
      if (!report('s')) return 1;
      for (;;)
        ::usleep(1000);
    });
    ASSERT_GT(child.Pid(), 0);
    ASSERT_NE(child.NextReport(), '\0') << "the child ended before its replacement was open";
    EXPECT_EQ(Temporaries(".").size(), 1u);
    ::kill(child.Pid(), c.signal);
    if (c.graceful && c.signal == SIGINT) {
      const char report = child.NextReport();
      ASSERT_NE(report, '\0');
      EXPECT_EQ(report, 's');
      EXPECT_EQ(Temporaries(".").size(), 1u) << "the first SIGINT ends nothing";
      ::kill(child.Pid(), SIGINT);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child.Pid(), &status, 0), child.Pid());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_TRUE(Temporaries(".").empty());
  }
}

// A signal ignored when the process started (nohup's SIGHUP, a background job's SIGINT) is
// not caught: it neither ends the process nor removes its files; SIGTERM still does both.
TEST_F(FileReplaceTest, SignalsIgnoredAtStartStayIgnored) {
  for (const int ignored : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(ignored));
    testing::ReportingChild child([&](const testing::ReportingChild::Report& report) -> int {
      DefaultEndSignals();
      ::signal(ignored, SIG_IGN);
      static std::atomic<bool> stop{false};
      EndOnSignals(&stop);
      FileReplacement replacement("frame-vodu-0000.png");
      if (!replacement.Opened().Ok() || !report('r')) return 1;
      for (;;)
        ::usleep(1000);
    });
    ASSERT_GT(child.Pid(), 0);
    ASSERT_NE(child.NextReport(), '\0') << "the child ended before its replacement was open";
    ::kill(child.Pid(), ignored);
    ::usleep(50 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(child.Pid(), &status, WNOHANG), 0)
        << "the ignored signal ended the process";
    EXPECT_EQ(Temporaries(".").size(), 1u);
    ::kill(child.Pid(), SIGTERM);
    ASSERT_EQ(::waitpid(child.Pid(), &status, 0), child.Pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
    EXPECT_TRUE(Temporaries(".").empty());
  }
}

} // namespace
} // namespace vodu::platform
