// Running a built program as a child process, with its output caught.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vodu::testing {

struct ProcessOptions {
  std::string cwd;                                      // empty: this process's
  std::vector<std::pair<std::string, std::string>> env; // set in the child before it starts
  bool unprivileged = false;           // the child drops root's rights first (see unprivileged.h)
  std::chrono::seconds timeLimit{120}; // a child still running then is killed
  std::function<void()> whileRunning;  // runs here once the child has started
};

struct ProcessOutcome {
  bool exited = false; // by itself, within the time limit
  int status = -1;     // its exit status; minus the signal's number when a signal ended it
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs program with args (argv[0] is program) and waits for it. A child that cannot start
// exits with 127, one that cannot drop root's rights with CannotDropRights.
ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

} // namespace vodu::testing
