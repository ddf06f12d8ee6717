// The memory limit the converter plans with: control group files read and walked, fed with
// fixture texts and trees, and once through the process's own /proc files in a private mount
// namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "convert/memory_budget.h"
#include "platform/memory_limit.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t Unlimited = 9223372036854771712u; // what v1 writes for no limit

TEST(MemoryLimit, ParsesGroupLines) {
  const std::vector<GroupEntry> groups = ParseGroups("12:name=systemd:/user.slice\n"
                                                     "4:memory:/process_api/d0e1\n"
                                                     "2:cpu,cpuacct:/\n"
                                                     "no separators at all\n"
                                                     "one:colon\n"
                                                     "0::/odd:name/with:colons\n");
  ASSERT_EQ(groups.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {
      {"12", "name=systemd", "/user.slice"},
      {"4", "memory", "/process_api/d0e1"},
      {"2", "cpu,cpuacct", "/"},
      {"0", "", "/odd:name/with:colons"},
  };
  for (std::size_t k = 0; k < groups.size(); ++k) {
    EXPECT_EQ(groups[k].hierarchy, expected[k][0]);
    EXPECT_EQ(groups[k].controllers, expected[k][1]);
    EXPECT_EQ(groups[k].path, expected[k][2]);
  }
}

TEST(MemoryLimit, ParsesMountLines) {
  const std::vector<MountEntry> mounts = ParseMountInfo(
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:5 master:1 - cgroup cgroup "
      "rw,memory\n"
      "42 32 0:39 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n"
      "50 32 0:40 / /mnt/with\\040space\\134 rw - tmpfs none rw\n"
      "51 32 0:41 / /no/separator rw tmpfs none rw\n"
      "52 32 0:42 / - cgroup2 cgroup2 rw\n"
      "53 32 0:43 / /short rw - cgroup2\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].root, "/");
  EXPECT_EQ(mounts[0].mountPoint, "/sys/fs/cgroup/memory");
  EXPECT_EQ(mounts[0].fsType, "cgroup");
  EXPECT_EQ(mounts[0].superOptions, "rw,memory");
  EXPECT_EQ(mounts[1].root, "/docker/abc");
  EXPECT_EQ(mounts[1].fsType, "cgroup2");
  EXPECT_EQ(mounts[2].mountPoint, "/mnt/with space\\");
}

TEST(MemoryLimit, ParsesLimitTexts) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"2147483648\n", 2147483648u},
      {"2147483648", 2147483648u},
      {"9223372036854771712\n", Unlimited},
      {"18446744073709551615\n", UINT64_MAX},
      {"18446744073709551616\n", std::nullopt}, // beyond 64 bits
      {"max\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-1\n", std::nullopt},
      {" 5\n", std::nullopt},
      {"12k\n", std::nullopt},
      {"12\n\n", std::nullopt},
  };
  for (const auto& [text, limit] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseLimit(text), limit);
  }
}

// A fixture tree: the files of one case under a temporary folder; "@" in the texts stands for it.
class Tree {
public:
  std::string Expand(const std::string& text) const {
    std::string out;
    for (char c : text)
      out += c == '@' ? Root() : std::string(1, c);
    return out;
  }
  // False when the file could not be written.
  bool Write(const std::string& name, const std::string& text) const {
    const fs::path path = Expand(name);
    fs::create_directories(path.parent_path());
    return testing::WriteFileText(path.string(), Expand(text));
  }
  const std::string& Root() const { return folder_.Path(); }

private:
  testing::TempFolder folder_;
};

struct TreeCase {
  const char* what;
  std::string groups;
  std::string mounts;
  std::map<std::string, std::string> files;
  std::uint64_t limit; // 0: none
};

const std::string V1Mount =
    "36 32 0:33 / @/memory rw,relatime shared:5 - cgroup cgroup rw,memory\n";
const std::string V2Mount = "42 32 0:39 / @/unified rw,relatime - cgroup2 cgroup2 rw\n";

std::vector<TreeCase> TreeCases() {
  const std::string unlimited = std::to_string(Unlimited) + "\n";
  return {
      {"v1: the smallest along the path, the group's own not the lowest",
       "4:memory:/jobs/batch\n",
       V1Mount,
       {{"@/memory/memory.limit_in_bytes", unlimited},
        {"@/memory/jobs/memory.limit_in_bytes", "3221225472\n"},
        {"@/memory/jobs/batch/memory.limit_in_bytes", unlimited}},
       3221225472u},
      {"v2: a scope below a slice, max above",
       "0::/user.slice/run.scope\n",
       V2Mount,
       {{"@/unified/user.slice/memory.max", "max\n"},
        {"@/unified/user.slice/run.scope/memory.max", "2147483648\n"}},
       2147483648u},
      {"both hierarchies: the smaller wins",
       "4:memory:/a\n0::/b\n",
       V1Mount + V2Mount,
       {{"@/memory/a/memory.limit_in_bytes", "1073741824\n"},
        {"@/unified/b/memory.max", "536870912\n"}},
       536870912u},
      {"no limit anywhere",
       "4:memory:/a\n0::/b\n",
       V1Mount + V2Mount,
       {{"@/memory/memory.limit_in_bytes", unlimited},
        {"@/memory/a/memory.limit_in_bytes", unlimited},
        {"@/unified/b/memory.max", "max\n"}},
       Unlimited},
      {"nothing above the mount's top is read",
       "0::/b\n",
       V2Mount,
       {{"@/memory.max", "1048576\n"}, {"@/unified/b/memory.max", "max\n"}},
       0},
      {"the group's own line picks the hierarchy: a cpu group is not read",
       "1:cpu:/limited\n",
       "33 32 0:30 / @/cpu rw - cgroup cgroup rw,cpu\n",
       {{"@/cpu/limited/memory.limit_in_bytes", "1048576\n"}},
       0},
      {"a mount of part of the hierarchy (a container's view)",
       "0::/docker/abc/inner\n",
       "42 32 0:39 /docker/abc @/unified rw - cgroup2 cgroup2 rw\n",
       {{"@/unified/inner/memory.max", "805306368\n"}, {"@/unified/memory.max", "402653184\n"}},
       402653184u},
      {"a group outside the mounted part is not guessed at",
       "0::/elsewhere\n",
       "42 32 0:39 /docker/abc @/unified rw - cgroup2 cgroup2 rw\n",
       {{"@/unified/memory.max", "402653184\n"}},
       0},
      {"a v1 mount that holds memory with other controllers",
       "5:cpu,memory:/g\n",
       "36 32 0:33 / @/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
       {{"@/cpu,memory/g/memory.limit_in_bytes", "268435456\n"}},
       268435456u},
      {"a memory group whose hierarchy is not mounted",
       "4:memory:/a\n",
       V2Mount,
       {{"@/memory/a/memory.limit_in_bytes", "1048576\n"}},
       0},
      {"missing and unreadable files are passed over",
       "0::/a/b\n",
       V2Mount,
       {{"@/unified/a/memory.max", "junk\n"}},
       0},
  };
}

TEST(MemoryLimit, WalksTheGroupsUpToTheMountsTop) {
  for (const TreeCase& c : TreeCases()) {
    SCOPED_TRACE(c.what);
    Tree tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.Write("@/proc/cgroup", c.groups);
    tree.Write("@/proc/mountinfo", c.mounts);
    for (const auto& [name, text] : c.files)
      tree.Write(name, text);
    EXPECT_EQ(GroupLimit(tree.Expand("@/proc/cgroup"), tree.Expand("@/proc/mountinfo")), c.limit);
  }
}

std::uint64_t PhysicalBytes() {
  return std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// A model of the real group's limit on the usual layout (v1 memory at /sys/fs/cgroup/memory, v2
// at /sys/fs/cgroup), walked with std::filesystem: the smallest limit from the process's group
// up to the top; UINT64_MAX when no file there holds one. Empty when neither layout is there.
std::optional<std::uint64_t> RealGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::optional<std::uint64_t> smallest;
  for (std::string line; std::getline(groups, line);) {
    const std::size_t second = line.find(':', line.find(':') + 1);
    const std::string controllers = line.substr(line.find(':') + 1, second - line.find(':') - 1);
    const bool v2 = line.rfind("0::", 0) == 0;
    if (!v2 && controllers != "memory") continue;
    const fs::path top = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    const char* file = v2 ? "memory.max" : "memory.limit_in_bytes";
    if (!fs::exists(top / (v2 ? "cgroup.controllers" : "memory.limit_in_bytes"))) continue;
    smallest = smallest.value_or(UINT64_MAX);
    for (fs::path dir = top / line.substr(second + 2);; dir = dir.parent_path()) {
      std::ifstream in(dir / file);
      std::uint64_t value = 0;
      if (in >> value) smallest = std::min(*smallest, value);
      if (dir == top || dir.parent_path() == dir) break;
    }
  }
  return smallest;
}

// The process's own /proc/self/cgroup and mountinfo, replaced in a private mount namespace by
// files that name a v1 memory group of 256 MiB below a v2 group of 384 MiB: the real entry points
// must find the smaller, and the budget is half of it. Where no such namespace can be made (not
// root), the process's real group is checked against the model above instead.
TEST(MemoryLimit, ReadsTheProcesssOwnGroupFiles) {
  Tree tree;
  ASSERT_FALSE(tree.Root().empty());
  constexpr std::uint64_t V1Limit = 256 * MiB, V2Limit = 384 * MiB;
  // The stage reached (0 = no namespace, 1 = no fixture mounted over /proc/self, 2 = all in
  // place), then MemoryLimit() and DefaultMemoryBudget() as the child found them.
  const std::string reported = testing::RunInChild(false, [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "0 0 0";
    // A tmpfs of its own, so nothing of the fixture reaches the real file system's view.
    if (::mount("vodu-cgroup", tree.Root().c_str(), "tmpfs", 0, "size=1m") != 0) return "1 0 0";
    tree.Write("@/cgroup", "4:memory:/batch/job\n0::/slice/scope\n");
    tree.Write("@/mountinfo", V1Mount + V2Mount);
    tree.Write("@/memory/batch/memory.limit_in_bytes", std::to_string(V1Limit));
    tree.Write("@/unified/slice/memory.max", std::to_string(V2Limit));
    if (::mount(tree.Expand("@/cgroup").c_str(), "/proc/self/cgroup", nullptr, MS_BIND, nullptr) !=
            0 ||
        ::mount(tree.Expand("@/mountinfo").c_str(), "/proc/self/mountinfo", nullptr, MS_BIND,
                nullptr) != 0)
      return "1 0 0";
    return "2 " + std::to_string(MemoryLimit()) + " " +
           std::to_string(convert::DefaultMemoryBudget());
  });
  std::uint64_t report[3] = {0, 0, 0};
  std::istringstream fields(reported);
  ASSERT_TRUE(fields >> report[0] >> report[1] >> report[2]) << reported;
  if (report[0] == 0) {
    std::printf("No private mount namespace can be made here (unshare(CLONE_NEWNS) needs root or "
                "CAP_SYS_ADMIN); checking the process's real memory group instead.\n");
    const std::optional<std::uint64_t> real = RealGroupLimit();
    ASSERT_TRUE(real.has_value())
        << "neither a private mount namespace nor a real memory control group at "
           "/sys/fs/cgroup/memory (v1) or /sys/fs/cgroup (v2) is available here: this row "
           "cannot check the limit the process really has";
    EXPECT_EQ(MemoryLimit(), std::min(*real, PhysicalBytes()));
    return;
  }
  ASSERT_EQ(report[0], 2u) << "a private mount namespace was made, but its fixture files could "
                              "not be mounted over /proc/self";
  std::printf("MemoryLimit in a private mount namespace with a 256 MiB v1 group: %llu bytes\n",
              static_cast<unsigned long long>(report[1]));
  EXPECT_EQ(report[1], V1Limit);
  EXPECT_EQ(report[2], V1Limit / 2);
}

} // namespace
} // namespace vodu::platform
