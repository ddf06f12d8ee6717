// The memory this process may use: physical memory, or less when a control group it belongs to
// sets a lower limit (cgroup v2 memory.max, v1 memory.limit_in_bytes) at its own group or any
// group above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vodu::platform {

// One line of /proc/<pid>/cgroup, "hierarchy:controllers:path". The v2 hierarchy has the number
// 0 and no controllers; a v1 line lists its controllers with commas ("cpu,cpuacct").
struct GroupEntry {
  std::string hierarchy;
  std::string controllers;
  std::string path; // from the hierarchy's root, "/" for the root itself
};

// Lines that do not have three fields are skipped.
std::vector<GroupEntry> ParseGroups(std::string_view text);

// The fields of one line of /proc/<pid>/mountinfo that finding a group's directory needs.
struct MountEntry {
  std::string root;         // the directory of the file system that is mounted, "/" for all of it
  std::string mountPoint;   // where it is mounted
  std::string fsType;       // "cgroup2", "cgroup", "tmpfs", ...
  std::string superOptions; // comma separated; a v1 group mount names its controllers here
};

// Octal escapes (\040 for a space) in the paths are decoded; lines without the " - " separator
// and the fields around it are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The bytes in a memory.max or memory.limit_in_bytes file: a decimal number, optionally followed
// by a newline. Empty for "max" (no limit) and for text that is no such number.
std::optional<std::uint64_t> ParseLimit(std::string_view text);

// The limit files that apply to the groups, for every memory hierarchy that is mounted: the
// group's own directory first, then each directory above it up to the mount's top. v2 has no
// memory.max at its root, v1 a root memory.limit_in_bytes that holds no limit.
std::vector<std::string> LimitFiles(const std::vector<GroupEntry>& groups,
                                    const std::vector<MountEntry>& mounts);

// The smallest limit that the files named by the groups in groupsFile (a /proc/<pid>/cgroup)
// and the mounts in mountsFile (a /proc/<pid>/mountinfo) hold; 0 when none holds one.
std::uint64_t GroupLimit(const std::string& groupsFile, const std::string& mountsFile);

// The smaller of physical memory and this process's GroupLimit (/proc/self); 0 when neither can
// be read.
std::uint64_t MemoryLimit();

} // namespace vodu::platform
