// A memory control group of a test's own, made below the group this process is in (the v1
// memory hierarchy, or v2's unified one), so that a program runs inside a limit as it would in
// a container. Needs the right to make groups there (root, or a delegated v2 subtree).
#pragma once

#include <cstdint>
#include <string>

namespace vodu::testing {

class MemoryGroup {
public:
  // A group that limits memory, swap included where it can, to limit bytes.
  explicit MemoryGroup(std::uint64_t limit);
  // Removes the group; its processes must have ended.
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  // Empty when the group is in place; otherwise why not, to fail the test with.
  const std::string& Problem() const { return problem_; }

  // For a forked child: moves the calling process into the group. False when it cannot.
  bool Enter() const;

  // How many processes the kernel killed in the group for want of memory.
  int OutOfMemoryKills() const;

private:
  std::string folder_; // the group's directory
  bool v2_ = false;
  std::string problem_;
};

} // namespace vodu::testing
