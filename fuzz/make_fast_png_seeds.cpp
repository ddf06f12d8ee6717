// Writes the seed inputs of the fast PNG writer's fuzz corpus into the folder named on the
// command line (see fast_png_fuzz.cpp for the input's form): images of every filter choice and
// coder, banded and whole, narrow, wide past the coder's row reach and 24-bit; and the brick
// coder alone over bricks, noise and runs, whole or in pieces after a history.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Word(Bytes& out, unsigned v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// Program steps (MakeBytes in fast_png_fuzz.cpp): the kind and n, where the step's length
// grows with n + 1.
std::uint8_t Step(int kind, int n) { return std::uint8_t(kind | n << 3); }

// Bricks of a few colours, each repeated, rows repeated below them: what a mosaic's filtered
// rows look like.
void Bricks(Bytes& out) {
  const std::uint8_t colours[][4] = {
      {200, 30, 40, 255}, {10, 120, 250, 255}, {90, 90, 90, 128}, {0, 0, 0, 0}};
  for (const auto& c : colours) {
    out.push_back(Step(3, 0));
    out.insert(out.end(), c, c + 4);
    out.push_back(3); // shading
    out.push_back(Step(6, 1));
  }
  out.push_back(Step(7, 31));
  out.push_back(Step(0, 7));
  for (int k = 0; k < 8; ++k)
    out.push_back(std::uint8_t(k * 37));
  out.push_back(Step(1, 15));
  out.push_back(Step(2, 31));
}

void Noise(Bytes& out, int steps) {
  for (int k = 0; k < steps; ++k) {
    out.push_back(Step(4, 31));
    out.push_back(std::uint8_t(k));
  }
}

void Runs(Bytes& out) {
  for (int k = 0; k < 6; ++k) {
    out.push_back(Step(5, 3 * k));
    out.push_back(std::uint8_t(k * 50));
  }
}

// An image input: mode byte, upPercent, levels, width, height - 1.
Bytes ImageSeed(int mode, int percent, int levels, int width, int height) {
  Bytes out{std::uint8_t(mode), std::uint8_t(percent), std::uint8_t(levels)};
  Word(out, unsigned(width - 1));
  out.push_back(std::uint8_t(height - 1));
  return out;
}

// A coder input: row length, pieces and end flag, the history's and pieces' lengths, total,
// and the parts BrickDeflater is given (1 + 4 cutA cutB bytes).
Bytes CoderSeed(unsigned rowBytes, int pieces, bool last, const unsigned (&lengths)[4],
                unsigned total, int cutA = 16, int cutB = 16) {
  Bytes out{0x80};
  Word(out, rowBytes);
  out.push_back(std::uint8_t((pieces - 1) | (last ? 4 : 0)));
  for (unsigned length : lengths)
    Word(out, length);
  Word(out, total & 0xFFFF);
  out.push_back(std::uint8_t(total >> 16));
  out.push_back(std::uint8_t(cutA));
  out.push_back(std::uint8_t(cutB));
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // Mode bits: 0-1 filter choice, 2-3 coder (0 libdeflate, 1 brick coder unless grain, 2 brick
  // coder, 3 bands), 4 24-bit, 5-6 bands - 1 or the fixed filter.
  struct Seed {
    const char* name;
    Bytes bytes;
    void (*program)(Bytes&);
  };
  std::vector<Seed> seeds = {
      {"1x1-fixed-none", ImageSeed(0, 0, 0, 1, 1), [](Bytes& b) { b.push_back(Step(0, 3)); }},
      {"bricks-brick-coder", ImageSeed(2 | 2 << 2, 50, 6, 64, 32), Bricks},
      {"bricks-chosen-coder", ImageSeed(2 | 1 << 2, 50, 6, 96, 40), Bricks},
      {"bricks-paeth-libdeflate", ImageSeed(0 | 0 << 2 | 2 << 5, 0, 1 | 11, 48, 20), Bricks},
      {"bricks-3-brick-bands", ImageSeed(1 | 3 << 2 | 2 << 5, 0, 128 | 3, 300, 40), Bricks},
      {"bricks-4-zlib-bands", ImageSeed(2 | 3 << 2 | 3 << 5, 50, 5, 130, 24), Bricks},
      {"grain-chosen-coder", ImageSeed(2 | 1 << 2, 50, 6, 200, 50), [](Bytes& b) { Noise(b, 40); }},
      {"wide-past-a-row-reach", ImageSeed(2 | 2 << 2, 50, 6, 9000, 4), Bricks},
      {"runs-cheapest", ImageSeed(1 | 2 << 2, 0, 6, 33, 17), Runs},
      {"rgb24-refused", ImageSeed(2 | 1 << 4, 50, 6, 20, 10), Bricks},
      {"coder-whole-last", CoderSeed(257, 1, true, {0, 0, 0, 0}, 100000), Bricks},
      {"coder-pieces-after-history",
       CoderSeed(1201, 4, false, {5000, 10000, 20000, 3000}, 60000, 1, 30), Bricks},
      {"coder-stored-noise", CoderSeed(4001, 2, true, {1000, 30000, 0, 0}, 150000),
       [](Bytes& b) { Noise(b, 90); }},
      {"coder-empty-last", CoderSeed(64, 1, true, {0, 0, 0, 0}, 0), nullptr},
      {"coder-long-rows-runs", CoderSeed(36001, 3, true, {100, 36001, 1, 0}, 90000), Runs},
  };
  for (Seed& seed : seeds) {
    if (seed.program != nullptr) seed.program(seed.bytes);
    std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
