// The shipped Slurm batch script (data/examples/vodu-convert.sbatch) under a real Slurm: the
// test starts a single-node cluster of its own (munged, slurmctld and slurmd from Debian's
// slurm-wlm and munge, a private configuration on free local ports, every file in a temporary
// folder), submits the script on a small clip in three parts, and checks the joined movie
// against a one-machine run: frame count, every frame time, every decoded picture (--crf 0) and
// the beeps on the flashes. The daemons are ended by their process ids. A cluster that cannot
// start fails the test. The shipped GNU parallel script (vodu-convert-parallel.sh) is checked
// the same way, with this machine as its only one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/beep_clip.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::testing {
namespace {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that no one listens on now; kept bound until Release, so two asked for
// in a row differ.
class FreePort {
public:
  FreePort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~FreePort() { Release(); }
  int Port() const { return port_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

bool WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  return WriteFileText(path, text) && ::chmod(path.c_str(), mode) == 0;
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string host = name;
  return host.substr(0, host.find('.'));
}

std::string Output(const std::vector<std::string>& args, int* status = nullptr) {
  ProcessOptions options;
  options.timeLimit = 30s;
  const ProcessOutcome outcome =
      RunProcess(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), options);
  if (status != nullptr) *status = outcome.exited ? outcome.status : -1;
  return outcome.out + outcome.err;
}

// One munged, one slurmctld and one slurmd, all this test's own.
class SlurmCluster {
public:
  explicit SlurmCluster(const std::string& folder) : folder_(folder) {}
  ~SlurmCluster() {
    // The node first, then the controller, then the credentials daemon they use.
    for (auto daemon = daemons_.rbegin(); daemon != daemons_.rend(); ++daemon) {
      ::kill(*daemon, SIGTERM);
      WaitForEnding(*daemon);
    }
  }

  // Empty once the node takes jobs; otherwise why the cluster did not start.
  std::string Start() {
    for (const char* sub : {"/run", "/log", "/state", "/spool"})
      if (::mkdir((folder_ + sub).c_str(), 0700) != 0) return "cannot make " + folder_ + sub;
    std::string key(1024, '\0');
    for (std::size_t k = 0; k < key.size(); ++k)
      key[k] = char((k * 2654435761u) >> 13);
    if (!WriteText(folder_ + "/munge.key", key, 0600)) return "cannot write the munge key";
    const std::string socket = folder_ + "/run/munge.socket";
    FreePort controller, node;
    if (controller.Port() == 0 || node.Port() == 0) return "no free local port";
    const std::string host = HostName();
    const std::string conf = folder_ + "/slurm.conf";
    const std::string text =
        "ClusterName=vodutest\n"
        "SlurmctldHost=" +
        host +
        "(127.0.0.1)\n"
        "SlurmctldPort=" +
        std::to_string(controller.Port()) +
        "\n"
        "SlurmdPort=" +
        std::to_string(node.Port()) +
        "\n"
        "SlurmUser=root\nSlurmdUser=root\n"
        "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" +
        socket +
        "\n"
        "StateSaveLocation=" +
        folder_ + "/state\nSlurmdSpoolDir=" + folder_ +
        "/spool\n"
        "SlurmctldPidFile=" +
        folder_ +
        "/run/slurmctld.pid\n"
        "SlurmdPidFile=" +
        folder_ +
        "/run/slurmd.pid\n"
        "SlurmctldLogFile=" +
        folder_ +
        "/log/slurmctld.log\n"
        "SlurmdLogFile=" +
        folder_ +
        "/log/slurmd.log\n"
        "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
        "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
        "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
        "MpiDefault=none\nReturnToService=2\nSchedulerType=sched/builtin\n"
        "MailProg=/bin/true\n"
        "NodeName=" +
        host +
        " NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN\n"
        "PartitionName=parts Nodes=" +
        host + " Default=YES MaxTime=INFINITE State=UP\n";
    if (!WriteText(conf, text)) return "cannot write " + conf;
    ::setenv("SLURM_CONF", conf.c_str(), 1);

    if (std::string e = StartDaemon({"/usr/sbin/munged", "--foreground", "--force",
                                     "--key-file=" + folder_ + "/munge.key", "--socket=" + socket,
                                     "--pid-file=" + folder_ + "/run/munged.pid",
                                     "--log-file=" + folder_ + "/log/munged.log",
                                     "--seed-file=" + folder_ + "/run/munged.seed"});
        !e.empty())
      return e;
    if (!WaitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, 10s))
      return "munged did not start: " + Log("munged.log");
    controller.Release();
    node.Release();
    if (std::string e = StartDaemon({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf}); !e.empty())
      return e;
    if (std::string e = StartDaemon({"/usr/sbin/slurmd", "-D", "-f", conf}); !e.empty()) return e;
    if (!WaitFor([] { return Output({"/usr/bin/sinfo", "-h", "-o", "%T"}) == "idle\n"; }, 40s))
      return "the node did not come up: " + Output({"/usr/bin/sinfo", "-h"}) +
             Log("slurmctld.log") + Log("slurmd.log");
    return {};
  }

  std::string Log(const std::string& name) const {
    return "\n--- " + name + "\n" + ReadFileText(folder_ + "/log/" + name);
  }

private:
  std::string StartDaemon(const std::vector<std::string>& args) {
    if (::access(args.front().c_str(), X_OK) != 0)
      return args.front() + " is not installed (tools/install-deps.sh installs it)";
    const pid_t pid =
        StartProcess(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    if (pid < 0) return "cannot start " + args.front();
    daemons_.push_back(pid);
    return {};
  }

  template <typename Check> static bool WaitFor(Check check, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (check()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return check();
  }

  std::string folder_;
  std::vector<pid_t> daemons_;
};

// The movie against the one-machine run: every frame time, the flashes and the beeps; for
// H.264 at --crf 0 (lossless, its sound AAC as the clip's) every decoded picture, and each beep
// on its flash.
void ExpectWholeRun(const std::string& movie, const std::string& single, bool h264,
                    const std::string& logs) {
  const MovieContent expected = ReadMovie(single);
  const MovieContent joined = ReadMovie(movie);
  ASSERT_EQ(joined.error, "") << logs;
  ASSERT_EQ(expected.times.size(), 150u);
  EXPECT_EQ(joined.times, expected.times);
  ASSERT_EQ(joined.flashes.size(), 6u);
  EXPECT_EQ(joined.flashes, expected.flashes);
  EXPECT_EQ(joined.beeps, expected.beeps);
  if (!h264) return;
  EXPECT_EQ(joined.pictures, expected.pictures);
  for (std::size_t k = 0; k < joined.flashes.size() && k < joined.beeps.size(); ++k)
    EXPECT_NEAR(joined.beeps[k] - joined.flashes[k], 0, 0.0005) << k;
}

// The clip and the built program on the path, as an installed one is.
ProcessOptions ClipAndProgram(const TempFolder& folder) {
  ProcessOptions options;
  options.cwd = folder.Path();
  const std::string exe = VODU_CONVERT_EXE;
  const std::string path = exe.substr(0, exe.rfind('/')) + ":" + ::getenv("PATH");
  options.env = {{"PATH", path}};
  BeepClipPlan plan;
  plan.seconds = 6;
  EXPECT_EQ(WriteBeepClip(folder / "clip.mp4", plan), "");
  return options;
}

std::string Single(const TempFolder& folder, const ProcessOptions& options,
                   const std::string& name) {
  const ProcessOutcome single = RunProcess(
      VODU_CONVERT_EXE, {"--quiet", "clip.mp4", name, "--crf", "0", "--split", "1"}, options);
  EXPECT_EQ(single.status, 0) << single.err;
  return folder / name;
}

// A movie in H.264 (.mkv) and one in VP9 (.webm, whose parts must be VP9 too), the second
// submitted from a shell inside a Slurm job (as salloc opens), where SLURM_JOB_ID is set.
TEST(SlurmParts, ShippedBatchScriptJoinsAWholeRunsMovie) {
  TempFolder folder;
  SlurmCluster cluster(folder.Path());
  const std::string started = cluster.Start();
  ASSERT_EQ(started, "");

  ProcessOptions options = ClipAndProgram(folder);
  const std::string singleMkv = Single(folder, options, "single.mkv");
  const std::string singleWebm = Single(folder, options, "single.webm");
  ProcessOutcome submitted = RunProcess(
      "/bin/sh", {VODU_SBATCH_SCRIPT, "clip.mp4", "movie.mkv", "3", "--crf", "0"}, options);
  ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
  ProcessOptions insideAJob = options;
  insideAJob.env.push_back({"SLURM_JOB_ID", "1"});
  submitted = RunProcess(
      "/bin/sh", {VODU_SBATCH_SCRIPT, "clip.mp4", "movie.webm", "3", "--crf", "0"}, insideAJob);
  ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
  // Every job leaves the queue, the joins last.
  const auto end = std::chrono::steady_clock::now() + 240s;
  std::string queue;
  while (std::chrono::steady_clock::now() < end &&
         !(queue = Output({"/usr/bin/squeue", "-h"})).empty())
    std::this_thread::sleep_for(500ms);
  ASSERT_EQ(queue, "") << cluster.Log("slurmctld.log");
  for (const char* movie : {"movie.mkv", "movie.webm"}) {
    SCOPED_TRACE(movie);
    const std::string parts = folder / (std::string(movie) + ".parts");
    const std::string logs =
        ReadFileText(parts + "/part-0-of-3.log") + ReadFileText(parts + "/join.log");
    const bool webm = std::string(movie).ends_with(".webm");
    ExpectWholeRun(folder / movie, webm ? singleWebm : singleMkv, !webm, logs);
    for (int part = 0; part < 3; ++part)
      EXPECT_EQ(
          ::access((parts + "/part-" + std::to_string(part) + "-of-3" + (webm ? ".webm" : ".mkv"))
                       .c_str(),
                   F_OK),
          0);
  }
}

// The shipped GNU parallel script with this machine alone as its engine (MACHINES ":"), which
// runs the same command lines as over ssh without sending the files anywhere.
TEST(ParallelParts, ShippedScriptJoinsAWholeRunsMovie) {
  TempFolder folder;
  ProcessOptions options = ClipAndProgram(folder);
  options.env.push_back({"MACHINES", ":"});
  options.timeLimit = 180s;
  for (const char* movie : {"movie.mp4", "movie.webm"}) {
    SCOPED_TRACE(movie);
    const bool webm = std::string(movie).ends_with(".webm");
    const std::string single = Single(folder, options, webm ? "single.webm" : "single.mp4");
    const ProcessOutcome run = RunProcess(
        "/bin/sh", {VODU_PARALLEL_SCRIPT, "clip.mp4", movie, "3", "--crf", "0"}, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectWholeRun(folder / movie, single, !webm, run.err);
  }
}

} // namespace
} // namespace vodu::testing
