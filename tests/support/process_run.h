// Running a built program as a child process, with its output caught.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vodu::testing {

struct ProcessOptions {
  std::string cwd{}; // empty: this process's
  // A file that standard output is written to in place of being caught, as "/dev/full".
  std::string outTo{};
  std::vector<std::pair<std::string, std::string>> env{}; // set in the child before it starts
  // The child drops root's rights first (see unprivileged.h), after opening the program, which
  // the ordinary user need not be able to reach.
  bool unprivileged = false;
  std::chrono::seconds timeLimit{120};  // a child still running then is killed
  std::function<void()> whileRunning{}; // runs here once the child has started
  // Runs in the child just before the program replaces it, after the rights were dropped and
  // the folder changed; false ends the child with status 126.
  std::function<bool()> beforeExec{};
};

struct ProcessOutcome {
  bool exited = false; // by itself, within the time limit
  int status = -1;     // its exit status; minus the signal's number when a signal ended it
  std::string out;     // standard output; empty when it went to ProcessOptions::outTo
  std::string err;     // standard error
};

// Runs work in a forked child process, dropping root's rights first when unprivileged, and
// returns the text work returned. "child: cannot drop root's rights" or "child: ended
// abnormally" when it could not do its part, so a comparison with the expected text fails with
// the reason. The child ends with _exit: no destructor or exit handler of this process runs there.
std::string RunInChild(bool unprivileged, const std::function<std::string()>& work);

// Runs program with args (argv[0] is program) and waits for it. A child that cannot start
// exits with 127, one that cannot drop root's rights with CannotDropRights.
ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

enum class ErrorOutput {
  Discarded,  // /dev/null
  ClosedPipe, // a pipe whose reading end is closed before StartProcess returns: a write raises
              // SIGPIPE
};

// Starts program with args (argv[0] is program) and returns at once with the child's process
// id, -1 when it could not fork; WaitForEnding waits for it. Standard output goes to /dev/null,
// standard error as errors says; the end signals are as DefaultEndSignals leaves them. A child
// that cannot start exits with 127.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   ErrorOutput errors = ErrorOutput::Discarded);

// A forked child that tells this process how far it got, one byte at a time, through a pipe:
// the test waits for a point of the child's work and then acts on it (signals it, looks at its
// files). Ending and waiting for the child stays the test's (kill, WaitForEnding).
class ReportingChild {
public:
  // Sends one byte to the parent; false when it could not.
  using Report = std::function<bool(char)>;

  // Forks; the child runs work and ends with _exit of what work returned (no destructor or exit
  // handler of this process runs there). Pid() is -1 when no pipe or child could be made.
  explicit ReportingChild(const std::function<int(const Report&)>& work);
  ~ReportingChild();
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for the child's next byte; '\0' when it ended or closed the pipe without one.
  char NextReport();

private:
  pid_t pid_ = -1;
  int reports_ = -1; // the pipe's reading end
};

// For a child process before it starts a program: the end signals (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) neither blocked nor ignored, as a program started from a shell finds them, whatever
// the test runner passed down.
void DefaultEndSignals();

// Waits for child and says how it ended: "exit N", "signal N", or "lost" when it cannot be
// waited for.
std::string WaitForEnding(pid_t child);

} // namespace vodu::testing
