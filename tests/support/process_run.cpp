/*
 * Runs functions or programs in forked children and reports how they ended. RunInChild and
 * RunProcess wait for the child and return its output, while StartProcess and ReportingChild leave
 * it running beside the test, with WaitForEnding to collect a child by its pid. Both program
 * launchers prepare the arguments before the fork and share ExecWithOutput after it. A child
 * leaves through _exit or by becoming the program, so it does not run on into the caller's code.
 */
#include "tests/support/process_run.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace vodu::testing {

std::string RunInChild(bool unprivileged, const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "child: no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // A refusal to drop the rights travels through the pipe like a result, and the child still
    // exits with 0.
    const std::string out =
        unprivileged && !DropRootRights() ? "child: cannot drop root's rights" : work();
    std::size_t sent = 0;
    // A write to a pipe may take only part of the data.
    while (sent < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + sent, out.size() - sent);
      if (n <= 0) ::_exit(1);
      sent += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  // Reads to the end before waiting: a child with more output than the pipe holds would block in
  // write and never exit. The end shows only because the parent has closed its own write end.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "child: ended abnormally";
  return out;
}

namespace {

// program and args as execv takes them; made before the fork, so the child allocates nothing.
std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
  // The pointers borrow from program and args, which must outlive the vector; execv needs the
  // closing null.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// For the forked child: standard output and error onto out and err, then program in its place.
// Status 127 when either cannot be used or the program cannot start. The program is opened
// before root's rights are dropped and started from that descriptor, so that the ordinary user
// runs it even from a build folder only root may enter (a clone in root's home, mode 700).
[[noreturn]] void ExecWithOutput(const std::string& program, const std::vector<char*>& argv,
                                 int out, int err, const ProcessOptions& options) {
  // The copies made by dup2 lack the close-on-exec flag, so 1 and 2 survive the exec while the
  // original descriptors close.
  if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  for (const auto& [name, value] : options.env)
    ::setenv(name.c_str(), value.c_str(), 1);
  // O_PATH asks for no read permission on the file. As the descriptor closes on exec, the program
  // must be a binary: a script's interpreter could not open it again.
  const int executable = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (executable < 0) ::_exit(127);
  if (options.unprivileged && !DropRootRights()) ::_exit(CannotDropRights);
  // Entered with the rights already dropped, so the ordinary user must have access to cwd.
  // beforeExec then runs in that folder with those rights.
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
  if (options.beforeExec && !options.beforeExec()) ::_exit(126);
  ::fexecve(executable, argv.data(), environ);
  ::_exit(127);
}

} // namespace

ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  const TempFolder capture;
  // A given outTo must already exist: it is opened without being created or truncated, and
  // outcome.out is not filled from it.
  const std::string outPath = options.outTo.empty() ? capture / "out" : options.outTo;
  const std::string errPath = capture / "err";
  const std::vector<char*> argv = ArgumentVector(program, args);

  const pid_t child = ::fork();
  if (child == 0) {
    // The capture files are opened before the rights are dropped, so an ordinary user can
    // write them in root's temporary folder.
    const int outFlags = options.outTo.empty() ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
    ExecWithOutput(program, argv, ::open(outPath.c_str(), outFlags | O_CLOEXEC, 0600),
                   ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                   options);
  }
  ProcessOutcome outcome;
  if (child < 0) return outcome;
  // Runs before the deadline is set, so its own time does not count against timeLimit.
  if (options.whileRunning) options.whileRunning();
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  int status = 0;
  pid_t done = 0;
  // Polls every 5 ms because waitpid has no time limit of its own.
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Past the limit the child is killed and reaped, and exited and status keep their defaults.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else if (done == child) {
    outcome.exited = WIFEXITED(status);
    // An exit gives its code, a signal its negated number: SIGKILL becomes -9.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  if (options.outTo.empty()) outcome.out = ReadFileText(outPath);
  outcome.err = ReadFileText(errPath);
  return outcome;
}

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   ErrorOutput errors) {
  int fds[2] = {-1, -1};
  if (errors == ErrorOutput::ClosedPipe && ::pipe(fds) != 0) return -1;
  const std::vector<char*> argv = ArgumentVector(program, args);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (fds[0] >= 0) ::close(fds[0]);
    // Blocked and ignored signals are inherited through fork and exec, so the program would
    // otherwise start with the test's settings.
    DefaultEndSignals();
    ExecWithOutput(program, argv, null, errors == ErrorOutput::ClosedPipe ? fds[1] : null, {});
  }
  // With both ends closed here and the read end closed in the child, nobody can read the pipe, so
  // the program's writes to standard error fail with a broken pipe.
  if (fds[0] >= 0) {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  return child;
}

// The value work returns becomes the exit status; each report is one byte, and the callback tells
// whether it was written.
ReportingChild::ReportingChild(const std::function<int(const Report&)>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ::_exit(work([out = fds[1]](char report) { return ::write(out, &report, 1) == 1; }));
  }
  ::close(fds[1]);
  if (pid_ < 0)
    ::close(fds[0]);
  else
    reports_ = fds[0];
}

// Closes the pipe but does not wait for the child, which still has to be reaped by its pid.
ReportingChild::~ReportingChild() {
  if (reports_ >= 0) ::close(reports_);
}

// Blocks until a report arrives. '\0' means that none will come, so it cannot serve as a report
// itself.
char ReportingChild::NextReport() {
  char report = 0;
  return reports_ >= 0 && ::read(reports_, &report, 1) == 1 ? report : '\0';
}

void DefaultEndSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    ::signal(s, SIG_DFL);
}

std::string WaitForEnding(pid_t child) {
  int status = 0;
  // Zero or a negative pid would make waitpid accept other children.
  if (child <= 0 || ::waitpid(child, &status, 0) != child) return "lost";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

} // namespace vodu::testing
