#include "tests/support/fuzz_corpus.h"

#include <algorithm>

namespace vodu::testing {

std::vector<std::filesystem::path> FuzzCorpusInputs() {
  namespace fs = std::filesystem;
  // An absolute path: __FILE__ may be relative to the build folder (ccache's base folder), and
  // tests change their current folder.
  const fs::path corpus = VODU_FUZZ_CORPUS;
  std::vector<fs::path> inputs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(corpus, error))
    if (entry.is_regular_file(error) && entry.file_size(error) > 0) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

} // namespace vodu::testing
