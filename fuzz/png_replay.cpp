// Runs every file of the folders (or the files) named on the command line through the fuzz
// target once, without libFuzzer, so that the kept corpus is replayed by an ordinary build.
// Exit code 0 when all ran; a fault aborts (the sanitizers report it first). The slowest input
// is named, so that one that nearly hangs shows up in the log.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The replaying program's name for its messages: png_replay, png_write_replay, footage_replay.
std::string programName = "replay";

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", programName.c_str(), path.c_str());
    return false;
  }
  const std::vector<char> chars{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // A copy of exactly the file's size, so that a read past its end is caught as one.
  std::vector<std::uint8_t> bytes(chars.begin(), chars.end());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  programName = std::filesystem::path(argv[0]).filename().string();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  bool allRead = true;
  double slowestMs = 0;
  std::filesystem::path slowest;
  for (const auto& file : files) {
    const auto start = std::chrono::steady_clock::now();
    allRead = RunFile(file) && allRead;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (took.count() > slowestMs) {
      slowestMs = took.count();
      slowest = file;
    }
  }
  std::printf("%s: %zu inputs run; slowest %.1f ms: %s\n", programName.c_str(), files.size(),
              slowestMs, slowest.filename().c_str());
  return files.empty() || !allRead ? 1 : 0;
}
