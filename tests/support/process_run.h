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
  std::string cwd;                                      // empty: this process's
  std::vector<std::pair<std::string, std::string>> env; // set in the child before it starts
  bool unprivileged = false;           // the child drops root's rights first (see unprivileged.h)
  std::chrono::seconds timeLimit{120}; // a child still running then is killed
  std::function<void()> whileRunning;  // runs here once the child has started
  // Runs in the child just before the program replaces it, after the rights were dropped and
  // the folder changed; false ends the child with status 126.
  std::function<bool()> beforeExec;
};

struct ProcessOutcome {
  bool exited = false; // by itself, within the time limit
  int status = -1;     // its exit status; minus the signal's number when a signal ended it
  std::string out;     // standard output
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

// For a child process before it starts a program: the end signals (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) neither blocked nor ignored, as a program started from a shell finds them, whatever
// the test runner passed down.
void DefaultEndSignals();

// Waits for child and says how it ended: "exit N", "signal N", or "lost" when it cannot be
// waited for.
std::string WaitForEnding(pid_t child);

} // namespace vodu::testing
