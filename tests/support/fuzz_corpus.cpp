#include "tests/support/fuzz_corpus.h"

#include <algorithm>

namespace vodu::testing {

std::vector<std::filesystem::path> FuzzCorpusInputs() {
  namespace fs = std::filesystem;
  // This file sits in tests/support; the corpus in fuzz/corpus of the same tree.
  const fs::path corpus =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "corpus";
  std::vector<fs::path> inputs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(corpus, error))
    if (entry.is_regular_file(error) && entry.file_size(error) > 0) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

} // namespace vodu::testing
