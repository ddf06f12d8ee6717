// The parts list of a mosaic mapped onto a palette: how many bricks of each colour it takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mosaic/palette.h"

namespace vodu::mosaic {

struct PartsRow {
  int number = 0;       // 1.. in palette order, among the colours used: the plan's brick label
  int paletteIndex = 0; // the colour's place in the palette, from 0
  std::string name;
  platform::ColourValue colour = 0;
  std::uint64_t count = 0; // at least 1
};

struct PartsList {
  std::vector<PartsRow> rows; // one per colour used, in palette order
  std::vector<int> numberOf;  // palette index -> its row's number, 0 for a colour not used
  std::uint64_t bricks = 0;   // the counts' sum
};

// Counts indices (palette indices, each below the palette's size).
PartsList CountParts(const Palette& palette, std::span<const std::uint8_t> indices);

// The list as CSV (RFC 4180, lines ending in CRLF): the header "number,name,hex,count", then one
// row per colour, hex as #rrggbb; a name holding a comma, a quote or a line break is quoted.
std::string PartsListCsv(const PartsList& list);

} // namespace vodu::mosaic
