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

ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  const TempFolder capture;
  const std::string outPath = capture / "out", errPath = capture / "err";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    // The capture files are opened before the rights are dropped, so an ordinary user can
    // write them in root's temporary folder.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    for (const auto& [name, value] : options.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    if (options.unprivileged && !DropRootRights()) ::_exit(CannotDropRights);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ProcessOutcome outcome;
  if (child < 0) return outcome;
  if (options.whileRunning) options.whileRunning();
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else if (done == child) {
    outcome.exited = WIFEXITED(status);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  outcome.out = ReadFileText(outPath);
  outcome.err = ReadFileText(errPath);
  return outcome;
}

} // namespace vodu::testing
