// Palette files: any bytes through ParsePalette, which must keep the reader's promises.
//
// An accepted palette has 1..MaxPaletteColours colours, none twice, each with a name that is
// not empty, holds no control character but tabs and neither starts nor ends with a space or
// tab; written out again as #rrggbb lines and as a GIMP palette it reads back the same. A
// refused one has a problem, and its line is the one at fault: the text before that line reads
// as the colours kept before the fault (or as no colours at all); a refusal of the whole file
// (line 0) is one without colours.
//
// The nearest colour table is not built here: under the sanitizers it takes from half a second
// (one colour) to two minutes (255 colours) where the reader takes microseconds, and a palette
// that keeps the promises above is all it takes (palette_test checks it against brute force).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mosaic/palette.h"

namespace {

using vodu::mosaic::Palette;
using vodu::mosaic::PaletteRead;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "palette_fuzz: %s\n", what);
  std::abort();
}

bool SameColours(const Palette& a, const Palette& b) {
  if (a.colours.size() != b.colours.size()) return false;
  for (std::size_t k = 0; k < a.colours.size(); ++k)
    if (a.colours[k].colour != b.colours[k].colour || a.colours[k].name != b.colours[k].name)
      return false;
  return true;
}

// Colours as the reader keeps them, also those read before a fault.
void CheckColours(const Palette& palette) {
  Check(palette.colours.size() <= std::size_t(vodu::mosaic::MaxPaletteColours),
        "more colours than a palette holds");
  for (std::size_t k = 0; k < palette.colours.size(); ++k) {
    const auto& colour = palette.colours[k];
    Check((colour.colour >> 24) == 0, "a colour with bits beyond blue");
    Check(!colour.name.empty(), "a colour without a name");
    Check(colour.name.front() != ' ' && colour.name.front() != '\t' && colour.name.back() != ' ' &&
              colour.name.back() != '\t',
          "a name with a space at an end");
    Check(colour.name.find_first_of("\r\n") == std::string::npos, "a name across lines");
    for (const char c : colour.name)
      Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "a control character in a name");
    for (std::size_t j = 0; j < k; ++j)
      Check(palette.colours[j].colour != colour.colour, "a colour twice");
  }
}

void CheckRewritten(const Palette& palette) {
  std::string hex, gimp = "GIMP Palette\n";
  for (const auto& colour : palette.colours) {
    hex += vodu::mosaic::HexName(colour.colour) + ' ' + colour.name + '\n';
    gimp += std::to_string(vodu::platform::Red(colour.colour)) + ' ' +
            std::to_string(vodu::platform::Green(colour.colour)) + ' ' +
            std::to_string(vodu::platform::Blue(colour.colour)) + ' ' + colour.name + '\n';
  }
  const PaletteRead fromHex = vodu::mosaic::ParsePalette(hex);
  Check(fromHex.Ok() && SameColours(fromHex.palette, palette),
        "the palette as #rrggbb lines reads differently");
  const PaletteRead fromGimp = vodu::mosaic::ParsePalette(gimp);
  Check(fromGimp.Ok() && SameColours(fromGimp.palette, palette),
        "the palette as a GIMP palette reads differently");
}

void CheckRefusal(std::string_view text, const PaletteRead& read) {
  Check(!read.problem.empty(), "a refusal without a problem");
  Check(read.line >= 0, "a line before the first");
  if (read.line == 0) {
    Check(read.palette.colours.empty(), "a refusal of the whole file that kept colours");
    return;
  }
  // The text before the line at fault. A line ends with "\n", carriage returns and "\n", or a
  // carriage return that no "\n" follows.
  std::size_t at = 0;
  for (int line = 1; line < read.line; ++line) {
    const std::size_t end = text.find_first_of("\r\n", at);
    Check(end != std::string_view::npos, "the line at fault is past the text's end");
    at = end + 1;
    if (text[end] == '\r')
      if (const std::size_t next = text.find_first_not_of('\r', end);
          next != std::string_view::npos && text[next] == '\n')
        at = next + 1;
  }
  Check(at < text.size(), "the line at fault is past the text's end");
  const PaletteRead before = vodu::mosaic::ParsePalette(text.substr(0, at));
  if (read.palette.colours.empty())
    Check(!before.Ok() && before.line == 0, "the text before the fault has colours");
  else
    Check(before.Ok() && SameColours(before.palette, read.palette),
          "the text before the fault reads as other colours");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PaletteRead read = vodu::mosaic::ParsePalette(text);
  CheckColours(read.palette);
  if (!read.Ok()) {
    CheckRefusal(text, read);
    return 0;
  }
  Check(!read.palette.colours.empty(), "an accepted palette without colours");
  CheckRewritten(read.palette);
  return 0;
}
