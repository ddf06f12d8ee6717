#include "mosaic/palette.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "mosaic/palette_data.h"
#include "platform/files.h"
#include "platform/text.h"

namespace vodu::mosaic {
namespace {

constexpr std::string_view GimpMagic = "GIMP Palette";
// The UTF-8 byte order mark that editors on Windows put at the start of a file.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// What parts a line: between channels, and between a colour and its name; also what is taken
// off the ends of a line and of a name.
constexpr std::string_view Spaces = " \t";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(Spaces);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(Spaces) - first + 1);
}

// Takes the first line off text and returns it without its end. A line ends with "\n", with
// carriage returns and "\n" ("\r\n", and "\r\r\n", which editors leave when they convert line
// ends twice), or with a "\r" that no "\n" follows (old Mac files): no line keeps a carriage
// return, which in a name would break the parts list's rows.
std::string_view TakeLine(std::string_view& text) {
  const std::size_t end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, end);
  if (end == std::string_view::npos) {
    text = {};
    return line;
  }
  std::size_t next = end + 1;
  if (text[end] == '\r') {
    const std::size_t returns = text.find_first_not_of('\r', end);
    if (returns != std::string_view::npos && text[returns] == '\n') next = returns + 1;
  }
  text.remove_prefix(next);
  return line;
}

// Why name cannot be a colour's name (it goes into the parts list and the plan as it is), or
// nothing: bytes that are not UTF-8, or control characters other than the tab.
const char* NameProblem(std::string_view name) {
  for (std::size_t k = 0; k < name.size();) {
    const std::size_t length = platform::Utf8Length(name.substr(k));
    if (length == 0) return "the name is not UTF-8 text";
    const auto c = static_cast<unsigned char>(name[k]);
    const bool c1 = c == 0xC2 && static_cast<unsigned char>(name[k + 1]) < 0xA0;
    if ((c < 0x20 && c != '\t') || c == 0x7F || c1) return "the name holds a control character";
    k += length;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal 0..255 at the front of s (its digits taken off), or nothing.
std::optional<int> TakeChannel(std::string_view& s) {
  std::size_t n = 0;
  int value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) {
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0 || n == 4 || value > 255) return std::nullopt;
  if (n < s.size() && Spaces.find(s[n]) == std::string_view::npos) return std::nullopt;
  s = Trim(s.substr(n));
  return value;
}

platform::ColourValue Colour(int r, int g, int b) {
  return platform::ColourValue(r) | platform::ColourValue(g) << 8 | platform::ColourValue(b) << 16;
}

// One colour line of either form into colour and name; false when it is not one.
bool ParseGimpColour(std::string_view line, platform::ColourValue& colour, std::string& name) {
  const auto r = TakeChannel(line);
  const auto g = r ? TakeChannel(line) : std::nullopt;
  const auto b = g ? TakeChannel(line) : std::nullopt;
  if (!b) return false;
  colour = Colour(*r, *g, *b);
  name = std::string(line);
  return true;
}

bool ParseHexColour(std::string_view line, platform::ColourValue& colour, std::string& name) {
  if (line.size() < 7 || line[0] != '#') return false;
  int v[6];
  for (int k = 0; k < 6; ++k)
    if ((v[k] = HexDigit(line[1 + k])) < 0) return false;
  if (line.size() > 7 && Spaces.find(line[7]) == std::string_view::npos) return false;
  colour = Colour(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
  name = std::string(Trim(line.substr(7)));
  return true;
}

bool IsGimpHeader(std::string_view line) {
  return line.starts_with("Name:") || line.starts_with("Columns:");
}

} // namespace

std::string HexName(platform::ColourValue colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", platform::Red(colour), platform::Green(colour),
                platform::Blue(colour));
  return text;
}

PaletteRead ParsePalette(std::string_view text) {
  PaletteRead read;
  std::vector<int> lineOf; // the line each colour came from, for the message about a repeat
  int number = 0;
  bool gimp = false;
  if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  // UTF-16's byte order marks, either way round: what Windows editors call "Unicode".
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    read.line = 1;
    read.problem = "the text is UTF-16: save it as UTF-8";
    return read;
  }
  while (!text.empty()) {
    ++number;
    const std::string_view line = TakeLine(text);
    if (number == 1 && Trim(line) == GimpMagic) {
      gimp = true;
      continue;
    }
    const std::string_view content = Trim(line);
    if (content.empty()) continue;
    if (gimp && (content[0] == '#' || IsGimpHeader(content))) continue;
    if (!gimp && content[0] == '#' && (content.size() == 1 || content[1] == ' ')) continue;

    platform::ColourValue colour = 0;
    std::string name;
    if (!(gimp ? ParseGimpColour(content, colour, name) : ParseHexColour(content, colour, name))) {
      read.line = number;
      read.problem = gimp ? "expected red, green and blue (each 0 to 255) and a name"
                          : "expected a colour as #rrggbb and a name";
      return read;
    }
    if (const char* problem = NameProblem(name)) {
      read.line = number;
      read.problem = problem;
      return read;
    }
    auto& colours = read.palette.colours;
    const auto same = std::find_if(colours.begin(), colours.end(),
                                   [&](const PaletteColour& c) { return c.colour == colour; });
    if (same != colours.end()) {
      read.line = number;
      read.problem = "the colour " + HexName(colour) + " is already on line " +
                     platform::DecimalText(lineOf[std::size_t(same - colours.begin())]);
      return read;
    }
    if (int(colours.size()) == MaxPaletteColours) {
      read.line = number;
      read.problem = "more than " + platform::DecimalText(MaxPaletteColours) + " colours";
      return read;
    }
    colours.push_back({colour, name.empty() ? HexName(colour) : std::move(name)});
    lineOf.push_back(number);
  }
  if (read.palette.colours.empty()) read.problem = "no colours";
  return read;
}

PaletteRead BuiltInPalette(std::string_view name) {
  PaletteRead read;
  if (name != "solid" && name != "grey") {
    read.problem = "no built-in palette of that name";
    return read;
  }
  read = ParsePalette(SolidPaletteText);
  if (name == "grey") {
    auto& colours = read.palette.colours;
    std::erase_if(colours, [](const PaletteColour& c) {
      return !(c.name == "Black" || c.name == "White" || c.name.ends_with("Grey"));
    });
  }
  read.palette.name = std::string(name);
  return read;
}

PaletteRead LoadPalette(const std::string& nameOrFile) {
  if (nameOrFile == "solid" || nameOrFile == "grey") return BuiltInPalette(nameOrFile);
  PaletteRead read;
  platform::InputFile file;
  if (const int error = file.Open(nameOrFile); error != 0) {
    read.problem =
        error == platform::NotRegularFile ? "not a regular file" : platform::ErrorText(error);
    return read;
  }
  if (file.Size() > MaxPaletteFileBytes) {
    read.problem = "too large for a palette (more than 1 MiB)";
    return read;
  }
  std::string text(file.Size(), '\0');
  const std::size_t got = file.Read(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (file.Error() != 0) {
    read.problem = platform::ErrorText(file.Error());
    return read;
  }
  text.resize(got);
  read = ParsePalette(text);
  read.palette.name = nameOrFile;
  return read;
}

} // namespace vodu::mosaic
