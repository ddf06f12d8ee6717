#include "mosaic/nearest_colour.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/processors.h"

namespace vodu::mosaic {
namespace {

// Rounding in the bounds is some 1e-15; a colour is dropped only when it is farther than this
// beyond another's greatest distance, so rounding can never drop the nearest.
constexpr double Margin = 1e-9;
// Boxes of this side or less with two or more colours left are decided colour by colour.
constexpr int ExactSide = 2;
// The cube is built as 64 boxes of side 64 shared out among up to this many threads: the build is
// some 0.5 s of processor time, most of it cube roots near the borders between colours.
constexpr int BuildThreads = 8;
constexpr int TopSide = 64;

struct Box {
  int r = 0, g = 0, b = 0; // the corner with the least channel values
  int side = 256;          // channel values r .. r + side - 1, and so on
};

class Builder {
public:
  Builder(const std::vector<OklabColour>& oklab, std::uint8_t* table)
      : oklab_(oklab), table_(table) {}

  void Split(const Box& box, const std::uint8_t* candidates, int count) {
    std::uint8_t kept[MaxPaletteColours];
    const int left = Prune(box, candidates, count, kept);
    if (left == 1) return Fill(box, kept[0]);
    if (box.side <= ExactSide) return Decide(box, kept, left);
    const int half = box.side / 2;
    for (int k = 0; k < 8; ++k)
      Split({box.r + (k & 1) * half, box.g + (k >> 1 & 1) * half, box.b + (k >> 2) * half, half},
            kept, left);
  }

private:
  // The colours among candidates that can be nearest somewhere in box, into kept; their count.
  int Prune(const Box& box, const std::uint8_t* candidates, int count, std::uint8_t* kept) const {
    const int last = box.side - 1;
    const Lms low =
        LmsFromLinear(LinearFromSrgb(box.r), LinearFromSrgb(box.g), LinearFromSrgb(box.b));
    const Lms high = LmsFromLinear(LinearFromSrgb(box.r + last), LinearFromSrgb(box.g + last),
                                   LinearFromSrgb(box.b + last));
    const double l0 = OklabCubeRoot(low.l), l1 = OklabCubeRoot(high.l);
    const double m0 = OklabCubeRoot(low.m), m1 = OklabCubeRoot(high.m);
    const double s0 = OklabCubeRoot(low.s), s1 = OklabCubeRoot(high.s);
    const OklabColour centre = OklabFromCubeRoots((l0 + l1) / 2, (m0 + m1) / 2, (s0 + s1) / 2);
    // The image of the cube-root box is a parallelepiped around centre; its farthest corner
    // from centre bounds every colour's distance (a corner and its opposite are equally far).
    const double hl = (l1 - l0) / 2, hm = (m1 - m0) / 2, hs = (s1 - s0) / 2;
    double radius = 0;
    for (int signs = 0; signs < 4; ++signs) {
      const double sm = signs & 1 ? -hm : hm, ss = signs & 2 ? -hs : hs;
      const OklabColour corner = OklabFromCubeRoots(hl, sm, ss);
      radius = std::max(radius, std::sqrt(SquaredOklabDistance(corner, OklabColour{})));
    }
    double distance[MaxPaletteColours];
    double leastFarthest = INFINITY;
    for (int k = 0; k < count; ++k) {
      distance[k] = std::sqrt(SquaredOklabDistance(centre, oklab_[candidates[k]]));
      leastFarthest = std::min(leastFarthest, distance[k] + radius);
    }
    int left = 0;
    for (int k = 0; k < count; ++k)
      if (distance[k] - radius <= leastFarthest + Margin) kept[left++] = candidates[k];
    return left;
  }

  // A box of side 4 or more is whole cache lines of the table (NearestColourTable::Place); a
  // smaller one is written colour by colour.
  void Fill(const Box& box, std::uint8_t index) const {
    const int step = box.side < 4 ? 1 : 4;
    for (int b = box.b; b < box.b + box.side; b += step)
      for (int g = box.g; g < box.g + box.side; g += step)
        for (int r = box.r; r < box.r + box.side; r += step) {
          std::uint8_t* entry = table_ + NearestColourTable::Place(platform::ColourValue(r) |
                                                                   platform::ColourValue(g) << 8 |
                                                                   platform::ColourValue(b) << 16);
          if (step == 4)
            std::memset(entry, index, 64);
          else
            *entry = index;
        }
  }

  // Candidates are in increasing index order, so the strict comparison breaks ties to the lower
  // index exactly as the brute force does.
  void Decide(const Box& box, const std::uint8_t* candidates, int count) const {
    for (int b = box.b; b < box.b + box.side; ++b)
      for (int g = box.g; g < box.g + box.side; ++g)
        for (int r = box.r; r < box.r + box.side; ++r) {
          const platform::ColourValue c = platform::ColourValue(r) | platform::ColourValue(g) << 8 |
                                          platform::ColourValue(b) << 16;
          const OklabColour lab = OklabFromSrgb(c);
          std::uint8_t best = candidates[0];
          double least = SquaredOklabDistance(lab, oklab_[best]);
          for (int k = 1; k < count; ++k) {
            const double d = SquaredOklabDistance(lab, oklab_[candidates[k]]);
            if (d < least) least = d, best = candidates[k];
          }
          table_[NearestColourTable::Place(c)] = best;
        }
  }

  const std::vector<OklabColour>& oklab_;
  std::uint8_t* table_;
};

} // namespace

double SquaredOklabDistance(const OklabColour& x, const OklabColour& y) {
  const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

int NearestByBruteForce(const std::vector<OklabColour>& colours, platform::ColourValue c) {
  const OklabColour lab = OklabFromSrgb(c);
  int best = 0;
  double least = SquaredOklabDistance(lab, colours[0]);
  for (std::size_t k = 1; k < colours.size(); ++k) {
    const double d = SquaredOklabDistance(lab, colours[k]);
    if (d < least) least = d, best = int(k);
  }
  return best;
}

void NearestColourTable::NearestOfMany(const std::uint32_t* places, std::size_t count,
                                       std::uint8_t* nearest) const {
  constexpr std::size_t Chunk = 512; // far more than the loads a core keeps in flight
  std::uint16_t open[Chunk];         // the chunk's colours whose summary entry is Mixed
  for (std::size_t first = 0; first < count; first += Chunk) {
    const std::size_t n = std::min(Chunk, count - first);
    const std::uint32_t* place = places + first;
    std::uint8_t* out = nearest + first;
    for (std::size_t k = 0; k < n; ++k)
      __builtin_prefetch(&summary_[place[k] >> 6]);
    std::size_t opened = 0;
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = summary_[place[k] >> 6];
      open[opened] = std::uint16_t(k); // kept only when Mixed: no branch to mispredict
      opened += out[k] == Mixed;
    }
    for (std::size_t j = 0; j < opened; ++j)
      __builtin_prefetch(&table_[place[open[j]]]);
    for (std::size_t j = 0; j < opened; ++j)
      out[open[j]] = table_[place[open[j]]];
  }
}

NearestColourTable::NearestColourTable(const Palette& palette)
    : table_(new std::uint8_t[Entries]), summary_(new std::uint8_t[Entries / 64]) {
  for (const auto& c : palette.colours) {
    colours_.push_back(c.colour & 0xFFFFFF);
    oklab_.push_back(OklabFromSrgb(c.colour));
  }
  for (int i = 0; i < Size() && Size() > 1; ++i) {
    double least = INFINITY;
    for (int j = 0; j < Size(); ++j)
      if (j != i)
        least = std::min(least, RgbDistance(colours_[std::size_t(i)], colours_[std::size_t(j)]));
    spacing_ += least / Size();
  }
  std::uint8_t all[MaxPaletteColours];
  for (int k = 0; k < Size(); ++k)
    all[k] = std::uint8_t(k);
  constexpr int PerSide = 256 / TopSide;
  std::atomic<int> next{0};
  auto work = [&] {
    Builder builder(oklab_, table_.get());
    for (int k; (k = next.fetch_add(1)) < PerSide * PerSide * PerSide;)
      builder.Split({k % PerSide * TopSide, k / PerSide % PerSide * TopSide,
                     k / (PerSide * PerSide) * TopSide, TopSide},
                    all, Size());
  };
  const int threads = std::clamp(platform::UsableProcessors(), 1, BuildThreads);
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break; // fewer threads, the same table
    }
  }
  work();
  for (auto& helper : helpers)
    helper.join();
  for (std::size_t line = 0; line < Entries / 64; ++line) {
    const std::uint8_t* entries = table_.get() + 64 * line;
    const bool whole =
        std::all_of(entries, entries + 64, [&](std::uint8_t e) { return e == entries[0]; });
    summary_[line] = whole ? entries[0] : Mixed;
  }
}

} // namespace vodu::mosaic
