// The inputs kept in fuzz/corpus, for tests that play or convert every one of them as a frame.
#pragma once

#include <filesystem>
#include <vector>

namespace vodu::testing {

// Every non-empty file of fuzz/corpus, sorted by name; empty when the folder cannot be read.
std::vector<std::filesystem::path> FuzzCorpusInputs();

} // namespace vodu::testing
