// Palettes: the colours a mosaic's bricks may take, built in (`solid`, `grey`) or read from a
// file, a GIMP palette (.gpl) or lines of `#rrggbb [name]`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace vodu::mosaic {

// Colours are numbered by one byte (0..254) in the lookup and the plan; 255 marks "none".
inline constexpr int MaxPaletteColours = 255;
// A palette file larger than this is refused unread: 255 lines of colour and name fit many times.
inline constexpr std::uint64_t MaxPaletteFileBytes = std::uint64_t(1) << 20;

struct PaletteColour {
  platform::ColourValue colour = 0; // as the pixel read gives it: red in bits 0-7
  std::string name;                 // the file's name for it, or "#rrggbb" when it has none
};

struct Palette {
  std::string name;                   // "solid", "grey", or the file as given
  std::vector<PaletteColour> colours; // 1..MaxPaletteColours, no colour twice
};

struct PaletteRead {
  Palette palette;     // complete when problem is empty; otherwise what was read before the fault
  int line = 0;        // the line at fault, from 1; 0 for the file as a whole
  std::string problem; // empty when the palette was read
  bool Ok() const { return problem.empty(); }
};

// Reads a palette from a file's text. A text that starts with the line "GIMP Palette" is a GIMP
// palette: header lines ("Name:", "Columns:"), comments (#) and blank lines, and one colour a
// line, three decimal values 0..255 and an optional name after them. Any other text is one
// colour a line, "#rrggbb" (six hex digits, either case) and an optional name; lines that are
// blank, or a "#" followed by a space or nothing (comments), are passed over. A UTF-8 byte order
// mark at the start is passed over (UTF-16 text is refused); lines end with "\n", "\r\n" (with
// any carriage returns before it) or a lone "\r"; spaces and tabs at either end of a line or a
// name are not part of it. A colour given twice, a line that is neither, a name that is not
// UTF-8 or holds control characters (tabs aside), more than MaxPaletteColours colours and a text
// without colours are refused, with the line at fault.
PaletteRead ParsePalette(std::string_view text);

// The built-in palettes by name ("solid", "grey"); the problem says so for any other name.
PaletteRead BuiltInPalette(std::string_view name);

// nameOrFile as --palette takes it: a built-in name, otherwise the name of a palette file read
// as ParsePalette reads it. A file that cannot be opened carries the system's reason in the
// problem; one larger than MaxPaletteFileBytes is refused.
PaletteRead LoadPalette(const std::string& nameOrFile);

// "#rrggbb" in lower case.
std::string HexName(platform::ColourValue colour);

} // namespace vodu::mosaic
