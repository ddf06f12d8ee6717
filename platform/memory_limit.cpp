/*
 * Works out how much memory this process may use: the machine's physical memory or the smallest
 * limit set on its control groups, whichever is less. GroupLimit reads the process's group list
 * and mount table, LimitFiles joins the two into the paths of the limit files, and ParseLimit
 * turns each file's text into a number. Input that can't be read or understood drops out along the
 * way instead of raising an error, and a final 0 means that no figure was found.
 */
#include "platform/memory_limit.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace vodu::platform {
namespace {

// A file that can't be opened gives an empty string, which the parsers below turn into no entries
// or no limit.
std::string ReadText(const std::string& name) {
  std::ifstream file(name);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Empty parts are kept: "/a/b" split at '/' gives "", "a" and "b", and an empty text gives one
// empty part. The parts are views into text, so its storage has to outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Compares whole items, so "memory" is found in "rw,memory" but not in "rw,memory2".
bool Lists(std::string_view commaList, std::string_view item) {
  for (std::string_view part : Split(commaList, ','))
    if (part == item) return true;
  return false;
}

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t k = 0; k < field.size(); ++k) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    // A backslash without three octal digits after it is copied as it stands.
    if (field[k] == '\\' && k + 3 < field.size() && octal(k + 1) && octal(k + 2) && octal(k + 3)) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += char((field[k + 1] - '0') * 64 + (field[k + 2] - '0') * 8 + (field[k + 3] - '0'));
      k += 3;
    } else {
      out += field[k];
    }
  }
  return out;
}

// The group's path below the mount's root, without a trailing '/': "" for the root itself. Empty
// when the group lies outside what the mount shows.
std::optional<std::string> PathBelow(const std::string& root, const std::string& path) {
  // With root "/a", the path "/a/b" gives "/b", while "/ab" is refused because the match must end
  // at a '/'.
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string below;
  if (root == "/")
    below = path;
  else if (path == root || path.starts_with(root + "/"))
    below = path.substr(root.size());
  else
    return std::nullopt;
  while (!below.empty() && below.back() == '/')
    below.pop_back();
  // A ".." part leads above the root, so no directory under the mount stands for that group.
  for (std::string_view part : Split(below, '/'))
    if (part == "..") return std::nullopt;
  return below;
}

void AddLimitFiles(const MountEntry& mount, const std::string& groupPath, const char* fileName,
                   std::vector<std::string>& files) {
  // A limit on a parent group also binds the groups below it, so the files of every level up to
  // the mount point are listed. For "/a/b" these are the ones in top/a/b, top/a and top.
  std::optional<std::string> below = PathBelow(mount.root, groupPath);
  if (!below) return;
  std::string top = mount.mountPoint;
  while (!top.empty() && top.back() == '/')
    top.pop_back();
  for (;;) {
    files.push_back(top + *below + "/" + fileName);
    if (below->empty()) return;
    // Cuts off the last name; a non-empty below starts with '/', so rfind finds one and the loop
    // ends at "".
    below->resize(below->rfind('/'));
  }
}

} // namespace

std::vector<GroupEntry> ParseGroups(std::string_view text) {
  std::vector<GroupEntry> groups;
  for (std::string_view line : Split(text, '\n')) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    // Only the first two colons separate fields, so a path with a colon in it stays whole.
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    groups.push_back({std::string(line.substr(0, first)),
                      std::string(line.substr(first + 1, second - first - 1)),
                      std::string(line.substr(second + 1))});
  }
  return groups;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  for (std::string_view line : Split(text, '\n')) {
    // id parent major:minor root mount-point options [optional fields] - type source super
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> front = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> back = Split(line.substr(dash + 3), ' ');
    if (front.size() < 6 || back.size() < 3) continue;
    mounts.push_back(
        {Unescape(front[3]), Unescape(front[4]), std::string(back[0]), std::string(back[2])});
  }
  return mounts;
}

std::optional<std::uint64_t> ParseLimit(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number that fits 64 bits. "max", which cgroup2 writes for no limit,
  // gives nullopt, as does an empty text.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> LimitFiles(const std::vector<GroupEntry>& groups,
                                    const std::vector<MountEntry>& mounts) {
  std::vector<std::string> files;
  for (const GroupEntry& group : groups) {
    // The cgroup2 entry has the form "0::/path"; an entry for the older hierarchies counts only if
    // it lists the memory controller.
    const bool unified = group.hierarchy == "0" && group.controllers.empty();
    if (!unified && !Lists(group.controllers, "memory")) continue;
    // The first mount of the hierarchy that shows the group; later ones are the same files.
    for (const MountEntry& mount : mounts) {
      const bool match = unified ? mount.fsType == "cgroup2"
                                 : mount.fsType == "cgroup" && Lists(mount.superOptions, "memory");
      if (!match || !PathBelow(mount.root, group.path)) continue;
      AddLimitFiles(mount, group.path, unified ? "memory.max" : "memory.limit_in_bytes", files);
      break;
    }
  }
  return files;
}

std::uint64_t GroupLimit(const std::string& groupsFile, const std::string& mountsFile) {
  const std::vector<std::string> files =
      LimitFiles(ParseGroups(ReadText(groupsFile)), ParseMountInfo(ReadText(mountsFile)));
  // 0 stands for no limit found yet, so the first number read replaces it.
  std::uint64_t smallest = 0;
  for (const std::string& file : files)
    if (const std::optional<std::uint64_t> limit = ParseLimit(ReadText(file)))
      if (smallest == 0 || *limit < smallest) smallest = *limit;
  return smallest;
}

std::uint64_t MemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it has no answer; memory is then 0, and a group limit is taken alone.
  std::uint64_t memory =
      pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
  const std::uint64_t group = GroupLimit("/proc/self/cgroup", "/proc/self/mountinfo");
  // A group limit above the physical memory changes nothing: with 8 GiB installed, a limit of 2
  // GiB gives 2 GiB and one of 16 GiB gives 8 GiB.
  if (group != 0 && (memory == 0 || group < memory)) memory = group;
  return memory;
}

} // namespace vodu::platform
