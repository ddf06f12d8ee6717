#include "tests/support/memory_group.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/memory_limit.h"
#include "tests/support/file_bytes.h"

namespace vodu::testing {
namespace {

// Writes text into a group's control file in one write, as the kernel wants it.
bool WriteControl(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ::close(fd) == 0 && written;
}

// The number after key on its own line of a flat keyed file ("oom_kill 3").
int KeyedValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string name;
  long long value = 0;
  while (lines >> name >> value)
    if (name == key) return int(value);
  return 0;
}

} // namespace

MemoryGroup::MemoryGroup(std::uint64_t limit) {
  // The groups this process is in, found as the converter finds its limit: the first limit
  // file of each memory hierarchy is in the process's own group.
  const std::vector<std::string> files =
      platform::LimitFiles(platform::ParseGroups(ReadFileText("/proc/self/cgroup")),
                           platform::ParseMountInfo(ReadFileText("/proc/self/mountinfo")));
  // v1 where both are mounted: where v1's memory controller is mounted, v2 has none.
  std::string own, ownV2;
  for (const std::string& file : files) {
    const std::string folder = file.substr(0, file.rfind('/'));
    if (!file.ends_with("/memory.max")) {
      own = folder;
      break;
    }
    if (ownV2.empty()) ownV2 = folder;
  }
  if (own.empty()) {
    own = ownV2;
    v2_ = true;
  }
  if (own.empty()) {
    problem_ = "no memory control group hierarchy is mounted here";
    return;
  }
  std::random_device random;
  const std::string folder =
      own + "/vodu-test-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
  if (::mkdir(folder.c_str(), 0755) != 0) {
    problem_ = "cannot make a memory control group in " + own + ": " + std::strerror(errno);
    return;
  }
  folder_ = folder;
  const std::string bytes = std::to_string(limit);
  const bool limited = v2_ ? WriteControl(folder_ + "/memory.max", bytes)
                           : WriteControl(folder_ + "/memory.limit_in_bytes", bytes);
  if (!limited) {
    problem_ = "cannot set the memory limit of the group " + folder_ + ": " + std::strerror(errno);
    return;
  }
  // Without swap the limit is the memory's; a machine without swap has no such file to set.
  if (v2_)
    WriteControl(folder_ + "/memory.swap.max", "0");
  else
    WriteControl(folder_ + "/memory.memsw.limit_in_bytes", bytes);
}

MemoryGroup::~MemoryGroup() {
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool MemoryGroup::Enter() const {
  return problem_.empty() && WriteControl(folder_ + "/cgroup.procs", std::to_string(::getpid()));
}

int MemoryGroup::OutOfMemoryKills() const {
  if (folder_.empty()) return 0;
  return v2_ ? KeyedValue(ReadFileText(folder_ + "/memory.events"), "oom_kill")
             : KeyedValue(ReadFileText(folder_ + "/memory.oom_control"), "oom_kill");
}

} // namespace vodu::testing
