// The temporary files that saves in progress (or killed ones) leave beside their targets: the
// names of the form ".<name>.XXXXXX" in a folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>

namespace vodu::testing {

// The names in folder that start with a dot; empty when it cannot be read.
std::set<std::string> SaveTemporaries(const std::string& folder);

// Waits until folder holds at least count of them, looking every 2 ms; false after patience.
bool AwaitSaveTemporaries(const std::string& folder, std::size_t count,
                          std::chrono::seconds patience);

} // namespace vodu::testing
