// Writes the seed inputs of the PNG writing fuzz corpus into the folder named on the command
// line: sizes from 1 x 1 to 64 x 64, flat, graded and noisy pixels, opaque and translucent, with
// and without a refusing second sink (see png_write_fuzz.cpp for the input's form).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    std::uint8_t width, height, cut; // width - 1, height - 1 as the input holds them
    int pixelBytes;
    std::uint8_t (*byte)(int k);
  };
  const Seed seeds[] = {
      {"1x1-empty", 0, 0, 0, 0, nullptr},
      {"1x1-opaque-red", 0, 0, 0, 4,
       [](int k) { return std::uint8_t(k == 2 || k == 3 ? 255 : 0); }},
      {"3x2-graded", 2, 1, 128, 24, [](int k) { return std::uint8_t(k * 11); }},
      {"16x16-translucent", 15, 15, 200, 1024, [](int k) { return std::uint8_t(k * 7 ^ k >> 3); }},
      {"64x64-noise", 63, 63, 1, 16384,
       [](int k) { return std::uint8_t((std::uint32_t(k) * 2654435761u) >> 24); }},
      {"64x1-row", 63, 0, 255, 256, [](int k) { return std::uint8_t(k); }},
      {"1x64-column", 0, 63, 64, 256, [](int k) { return std::uint8_t(255 - k); }},
  };
  for (const Seed& seed : seeds) {
    std::vector<char> bytes{char(seed.width), char(seed.height), char(seed.cut)};
    for (int k = 0; k < seed.pixelBytes; ++k)
      bytes.push_back(char(seed.byte(k)));
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
