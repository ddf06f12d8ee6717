#include "mosaic/parts_list.h"

#include <string_view>

#include "platform/text.h"

namespace vodu::mosaic {
namespace {

// A field as spreadsheets read it back: quoted when it holds a comma, a quote or a line end. A
// palette file comes from anywhere, and a spreadsheet takes a cell that begins with =, +, -, @,
// a tab or a carriage return for a formula (which can fetch or run things); such a name goes in
// behind an apostrophe, which spreadsheets show as text and hide.
std::string CsvField(const std::string& text) {
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = formula ? "\"'" : "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

} // namespace

PartsList CountParts(const Palette& palette, std::span<const std::uint8_t> indices) {
  std::vector<std::uint64_t> counts(palette.colours.size(), 0);
  for (const std::uint8_t index : indices)
    ++counts[index];
  PartsList list;
  list.numberOf.assign(palette.colours.size(), 0);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    const int number = int(list.rows.size()) + 1;
    list.rows.push_back(
        {number, int(k), palette.colours[k].name, palette.colours[k].colour, counts[k]});
    list.numberOf[k] = number;
    list.bricks += counts[k];
  }
  return list;
}

std::string PartsListCsv(const PartsList& list) {
  std::string csv = "number,name,hex,count\r\n";
  for (const auto& row : list.rows)
    csv += platform::DecimalText(row.number) + ',' + CsvField(row.name) + ',' +
           HexName(row.colour) + ',' + platform::DecimalText(std::int64_t(row.count)) + "\r\n";
  return csv;
}

} // namespace vodu::mosaic
