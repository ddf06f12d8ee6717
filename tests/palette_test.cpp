// Palettes: the built-in table against its README, palette files of both forms and the faults
// they are refused for, and the nearest-colour table against a brute-force search.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "mosaic/colour_difference.h"
#include "mosaic/nearest_colour.h"
#include "mosaic/palette.h"
#include "tests/support/temp_folder.h"

namespace vodu::mosaic {
namespace {

using platform::ColourValue;

// Checks the palette code from the colour arithmetic up to the fast lookup. Colour values are
// built by Rgb and compared as packed integers, while palettes come from BuiltInPalette,
// ParsePalette, LoadPalette or the Colours and RandomPalette helpers. The parsing tests are driven
// by tables of texts with the colours, or the line and problem, each must give. The lookup tests
// build a NearestColourTable and hold it to a slower answer: Nearest against the brute-force
// search, then NearestOfMany against NearestAt. The tests share no mutable state, so they can run
// in any order.
ColourValue Rgb(int r, int g, int b) {
  // Red sits in the low byte, so Rgb(1, 2, 3) is 0x030201. Nothing is masked: an argument above
  // 255 would spill into the next channel.
  return ColourValue(r) | ColourValue(g) << 8 | ColourValue(b) << 16;
}

// A file that cannot be opened gives an empty string rather than an error, so callers must check
// that the text holds what they look for.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DifferencePair {
  LabColour x, y;
  double expected; // CIEDE2000 from Sharma, Wu and Dalal's table of test pairs
};

// Pairs 1, 7 and 17 to 20 and 25 of the published test data: hue rotation in the blue, zero
// chroma against some, large differences and a near-neutral pair.
TEST(ColourDifference, Ciede2000MatchesThePublishedPairs) {
  const std::vector<DifferencePair> pairs = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {61.0, -5.0, 29.0}, 22.8977},
      {{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030},
      {{50.0, 2.5, 0.0}, {58.0, 24.0, 15.0}, 19.4535},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
  };
  for (const auto& p : pairs) {
    // The expected values have four decimals, so the tolerance is half a unit in the last one.
    EXPECT_NEAR(Ciede2000(p.x, p.y), p.expected, 5e-5) << p.expected;
    // The difference must not depend on the order of its arguments, so each pair is also measured
    // the other way round.
    EXPECT_NEAR(Ciede2000(p.y, p.x), p.expected, 5e-5) << p.expected;
  }
  // Oklab's own reference values: white, and the sRGB primaries red and blue.
  struct OklabCase {
    ColourValue c;
    OklabColour expected;
  };
  for (const auto& c : {OklabCase{Rgb(255, 255, 255), {1.0, 0.0, 0.0}},
                        OklabCase{Rgb(255, 0, 0), {0.627955, 0.224863, 0.125846}},
                        OklabCase{Rgb(0, 0, 255), {0.452014, -0.032457, -0.311528}}}) {
    const OklabColour got = OklabFromSrgb(c.c);
    EXPECT_NEAR(got.l, c.expected.l, 1e-4);
    EXPECT_NEAR(got.a, c.expected.a, 1e-4);
    EXPECT_NEAR(got.b, c.expected.b, 1e-4);
  }
}

TEST(BuiltInPalettes, SolidMatchesItsReadme) {
  const std::string readme = ReadText(VODU_SOURCE_DIR "/mosaic/palettes/README.md");
  std::smatch count;
  // The match must succeed before count[1] is read below. The match also points into readme, which
  // therefore has to stay alive and unchanged.
  ASSERT_TRUE(std::regex_search(readme, count, std::regex(R"(\*\*Count\*\*: (\d+) colours)")));
  const PaletteRead solid = BuiltInPalette("solid");
  ASSERT_TRUE(solid.Ok()) << solid.line << ": " << solid.problem;
  EXPECT_EQ(int(solid.palette.colours.size()), std::stoi(count[1]));
  // Every row of the README's table is in the file with the same value, in the same order.
  const std::regex row(R"(\| \d+ \| ([^|]+) \| \d+ \| (#[0-9A-F]{6}) \|)");
  std::size_t k = 0;
  // Group 1 of each match is the name and group 2 the value; the two number columns are matched
  // but not compared. k moves in step with the rows, so a row out of order fails on its name or
  // value.
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row);
       it != std::sregex_iterator(); ++it, ++k) {
    // Stops the test before the indexing below could run past the palette when the README has more
    // rows than the file has colours.
    ASSERT_LT(k, solid.palette.colours.size());
    EXPECT_EQ(solid.palette.colours[k].name, (*it)[1].str());
    // The README writes its digits in capitals and HexName in small letters, so a copy of the
    // match is lowered before the comparison.
    std::string hex = (*it)[2].str();
    for (char& c : hex)
      c = char(std::tolower(c));
    EXPECT_EQ(HexName(solid.palette.colours[k].colour), hex) << (*it)[1].str();
  }
  // Catches colours that have no row in the README, which the loop alone would not notice. It also
  // fails if the pattern stops matching the table, since k then stays 0.
  EXPECT_EQ(k, solid.palette.colours.size());
}

TEST(BuiltInPalettes, GreyIsSolidsGreysWithBlackAndWhite) {
  const PaletteRead grey = BuiltInPalette("grey");
  ASSERT_TRUE(grey.Ok());
  std::vector<std::string> names;
  for (const auto& c : grey.palette.colours)
    names.push_back(c.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"White", "Black", "Medium Stone Grey", "Dark Stone Grey"}));
  const PaletteRead solid = BuiltInPalette("solid");
  // Value and name must agree on the same entry of solid; a right name beside another colour's
  // value does not count.
  for (const auto& c : grey.palette.colours)
    EXPECT_TRUE(std::any_of(
        solid.palette.colours.begin(), solid.palette.colours.end(),
        [&](const PaletteColour& s) { return s.colour == c.colour && s.name == c.name; }));
  // Names are not matched loosely: the other spelling of grey is an unknown palette.
  EXPECT_FALSE(BuiltInPalette("gray").Ok());
}

struct GoodFile {
  const char* label;
  const char* text;
  std::vector<PaletteColour> colours;
};

TEST(PaletteFiles, BothFormsRead) {
  // The expected lists also fix what happens to names. Blanks around them are dropped, and a
  // colour without one is named by its value, so 10 20 30 becomes "#0a141e". In the hex form a
  // line starting with # may be a colour or a comment: "# a comment" and a bare "#" are skipped.
  const std::vector<GoodFile> cases = {
      {"gimp",
       "GIMP Palette\nName: mine\nColumns: 3\n# a comment\n\n255   0   0\tBright Red\n"
       "  0 128 255 Sky\n10 20 30\n",
       {{Rgb(255, 0, 0), "Bright Red"}, {Rgb(0, 128, 255), "Sky"}, {Rgb(10, 20, 30), "#0a141e"}}},
      {"gimp with CRLF",
       "GIMP Palette\r\n1 2 3 One\r\n4 5 6\tTwo words\r\n",
       {{Rgb(1, 2, 3), "One"}, {Rgb(4, 5, 6), "Two words"}}},
      {"hex",
       "#ff0000 Red\n# a comment\n#\n\n#00Ff7f   Spring Green  \n#123456\n",
       {{Rgb(255, 0, 0), "Red"},
        {Rgb(0, 255, 127), "Spring Green"},
        {Rgb(0x12, 0x34, 0x56), "#123456"}}},
      {"stray carriage returns",
       "GIMP Palette\r\r\n1 2 3 One \r\r\n4 5 6\r\r\n",
       {{Rgb(1, 2, 3), "One"}, {Rgb(4, 5, 6), "#040506"}}},
      {"hex with stray carriage returns",
       "#ff0000 Red\r\r\n#00ff00\r\r\r\n",
       {{Rgb(255, 0, 0), "Red"}, {Rgb(0, 255, 0), "#00ff00"}}},
      {"hex without final newline",
       "#000000 Black\r\n#ffffff White",
       {{Rgb(0, 0, 0), "Black"}, {Rgb(255, 255, 255), "White"}}},
      // Editors on Windows start UTF-8 files with a byte order mark.
      {"gimp with a byte order mark",
       "\xEF\xBB\xBFGIMP Palette\r\n1 2 3 One\r\n",
       {{Rgb(1, 2, 3), "One"}}},
      {"hex with a byte order mark", "\xEF\xBB\xBF#010203 One\n", {{Rgb(1, 2, 3), "One"}}},
      {"lone carriage returns end lines",
       "GIMP Palette\r1 2 3 One\r\r4 5 6 Two\r",
       {{Rgb(1, 2, 3), "One"}, {Rgb(4, 5, 6), "Two"}}},
      {"names in UTF-8, a tab inside",
       "#010203 Caf\xC3\xA9 cr\xC3\xA8me\n#040506 \xE6\x98\x8E\xE3\x82\x8B\tx\n",
       {{Rgb(1, 2, 3), "Caf\xC3\xA9 cr\xC3\xA8me"}, {Rgb(4, 5, 6), "\xE6\x98\x8E\xE3\x82\x8B\tx"}}},
  };
  for (const auto& c : cases) {
    const PaletteRead read = ParsePalette(c.text);
    ASSERT_TRUE(read.Ok()) << c.label << ": line " << read.line << ": " << read.problem;
    // The sizes must agree before the loop indexes both lists with the same k.
    ASSERT_EQ(read.palette.colours.size(), c.colours.size()) << c.label;
    for (std::size_t k = 0; k < c.colours.size(); ++k) {
      EXPECT_EQ(read.palette.colours[k].colour, c.colours[k].colour) << c.label << " " << k;
      EXPECT_EQ(read.palette.colours[k].name, c.colours[k].name) << c.label << " " << k;
    }
  }
}

struct BadFile {
  const char* label;
  // A std::string, unlike the text of GoodFile, because the binary and UTF-16 cases contain zero
  // bytes. They are built with an explicit length, as a plain C string would end at the first
  // zero.
  std::string text;
  // Counted from 1, blank and comment lines included; 0 when the fault belongs to the whole file,
  // as when it has no colours.
  int line;
  const char* problem;
};

TEST(PaletteFiles, BadFilesNameTheLineAtFault) {
  std::string tooMany;
  for (int k = 0; k < 256; ++k)
    tooMany += "#0000" + std::string(1, "0123456789abcdef"[k / 16]) +
               std::string(1, "0123456789abcdef"[k % 16]) + "\n";
  const std::vector<BadFile> cases = {
      {"channel above 255", "GIMP Palette\n1 2 3 a\n10 256 0 b\n", 3, "expected red, green"},
      {"two channels", "GIMP Palette\n\n10 20\n", 3, "expected red, green"},
      {"letters", "GIMP Palette\nName: x\nred green blue\n", 3, "expected red, green"},
      {"glued name", "GIMP Palette\n1 2 3x\n", 2, "expected red, green"},
      {"short hex", "#ff0000 Red\n#ff00 Short\n", 2, "expected a colour as #rrggbb"},
      {"bad hex digit", "#ff0000\n#gg0000\n", 2, "expected a colour as #rrggbb"},
      {"no hash", "ff0000 Red\n", 1, "expected a colour as #rrggbb"},
      {"glued hex name", "#ff0000Red\n", 1, "expected a colour as #rrggbb"},
      {"gimp line in a hex file", "#ff0000 Red\n0 0 255 Blue\n", 2, "expected a colour"},
      {"repeat", "#ff0000 Red\n#00ff00\n#FF0000 Again\n", 3,
       "the colour #ff0000 is already on line 1"},
      {"too many", tooMany, 256, "more than 255 colours"},
      {"empty", "", 0, "no colours"},
      {"comments only", "GIMP Palette\n# nothing\n", 0, "no colours"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 1, "expected a colour"},
      {"lone carriage returns keep their line numbers", "#ff0000 Red\r\r#00zz00\r", 3,
       "expected a colour as #rrggbb"},
      {"UTF-16", std::string("\xFF\xFE#\0f\0f\0", 8), 1, "the text is UTF-16: save it as UTF-8"},
      {"Latin-1 name", "#ff0000 Red\n#00ff00 Vert fonc\xE9\n", 2, "the name is not UTF-8 text"},
      {"name cut in a character", "GIMP Palette\n1 2 3 \xE6\x98\n", 2,
       "the name is not UTF-8 text"},
      {"escape in a name", "#ff0000 Red\x1B[2J\n", 1, "the name holds a control character"},
      {"C1 control in a name", "#ff0000 Red\xC2\x9B\n", 1, "the name holds a control character"},
      {"form feed in a name", "GIMP Palette\n1 2 3 a\fb\n", 2,
       "the name holds a control character"},
  };
  for (const auto& c : cases) {
    const PaletteRead read = ParsePalette(c.text);
    EXPECT_FALSE(read.Ok()) << c.label;
    EXPECT_EQ(read.line, c.line) << c.label;
    // The table holds only a telling part of each message, so the wording around it may change
    // without breaking the test.
    EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.label << ": " << read.problem;
  }
}

TEST(PaletteFiles, LoadReadsFilesAndNamesTheSystemsReason) {
  testing::TempFolder folder;
  const std::string file = folder / "mine.gpl";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(file) << "GIMP Palette\n0 0 0 Black\n255 255 255 White\n";
  PaletteRead read = LoadPalette(file);
  ASSERT_TRUE(read.Ok()) << read.problem;
  EXPECT_EQ(read.palette.name, file);
  EXPECT_EQ(read.palette.colours.size(), 2u);

  EXPECT_EQ(LoadPalette(folder / "missing.gpl").problem, "No such file or directory");
  EXPECT_EQ(LoadPalette(folder.Path()).problem, "Is a directory");
  // One byte over the limit. The content is only blank lines, which would otherwise be refused for
  // having no colours, so the message shows that the size was what counted.
  std::ofstream(folder / "big.txt") << std::string(MaxPaletteFileBytes + 1, '\n');
  EXPECT_NE(LoadPalette(folder / "big.txt").problem.find("too large"), std::string::npos);
  // A built-in palette's name is accepted in place of a path.
  EXPECT_EQ(LoadPalette("solid").palette.colours.size(),
            BuiltInPalette("solid").palette.colours.size());
}

Palette Colours(const std::vector<ColourValue>& values) {
  Palette palette;
  for (const ColourValue c : values)
    palette.colours.push_back({c, HexName(c)});
  return palette;
}

// The seed fixes the palette, since the standard defines the numbers std::mt19937 gives, so a
// failure can be repeated.
Palette RandomPalette(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<ColourValue> values;
  while (int(values.size()) < count) {
    const ColourValue c = random() & 0xFFFFFF;
    // Colours must be distinct: with a repeat, two indices would share one value, and the check
    // that each colour maps to its own index could not hold for both.
    if (std::find(values.begin(), values.end(), c) == values.end()) values.push_back(c);
  }
  return Colours(values);
}

struct TableCase {
  const char* label;
  Palette palette;
  int stride; // every stride-th colour of the cube is checked, with an offset that varies
};

// Exact: the table gives the brute-force answer for every colour checked, ties included (the
// two-colour palette's mid-grey plane), and each palette colour maps to itself.
TEST(NearestColourTable, EqualsBruteForce) {
  const std::vector<TableCase> cases = {
      {"solid", BuiltInPalette("solid").palette, 5},
      {"grey", BuiltInPalette("grey").palette, 11},
      {"one colour", Colours({Rgb(9, 99, 199)}), 101},
      {"black and white", Colours({Rgb(0, 0, 0), Rgb(255, 255, 255)}), 7},
      {"near twins", Colours({Rgb(100, 100, 100), Rgb(100, 100, 101), Rgb(101, 100, 100)}), 3},
      {"255 random", RandomPalette(255, 7), 13},
  };
  for (const auto& c : cases) {
    const NearestColourTable table(c.palette);
    long wrong = 0;
    // Starts half a stride in, so a stride of 5 checks 2, 7, 12 and so on. The strides in the
    // table are odd, so the low byte, red, goes through all its 256 values instead of returning to
    // a few.
    for (std::uint32_t v = std::uint32_t(c.stride / 2); v < NearestColourTable::Entries;
         v += std::uint32_t(c.stride))
      if (table.Nearest(v) != NearestByBruteForce(table.Oklab(), v)) ++wrong;
    // Mismatches are counted and reported once, because an expectation per colour could print a
    // flood of failures.
    EXPECT_EQ(wrong, 0) << c.label;
    for (int k = 0; k < table.Size(); ++k)
      EXPECT_EQ(table.Nearest(c.palette.colours[std::size_t(k)].colour), k) << c.label;
  }
}

// Every colour near the borders of two close colours, where the bounds matter most.
TEST(NearestColourTable, EqualsBruteForceAroundCloseColours) {
  const Palette palette = Colours({Rgb(120, 60, 30), Rgb(124, 62, 31), Rgb(118, 64, 28)});
  const NearestColourTable table(palette);
  // The box of 45 values per channel, 91125 colours, contains all three palette colours with room
  // around them. The first mismatch ends the test.
  for (int r = 100; r < 145; ++r)
    for (int g = 40; g < 85; ++g)
      for (int b = 10; b < 55; ++b)
        ASSERT_EQ(table.Nearest(Rgb(r, g, b)), NearestByBruteForce(table.Oklab(), Rgb(r, g, b)))
            << r << " " << g << " " << b;
}

// The batch lookup gives Nearest's answer for every colour of the cube, in batches of sizes
// that end anywhere in its internal chunks.
TEST(NearestColourTable, ManyAtOnceEqualNearest) {
  for (const Palette& palette : {BuiltInPalette("solid").palette, RandomPalette(255, 3)}) {
    const NearestColourTable table(palette);
    std::vector<std::uint32_t> places;
    std::vector<std::uint8_t> nearest;
    long wrong = 0;
    std::uint32_t next = 0;
    // The sizes run 1, 10, 37, 118 and so on, which varies where a batch ends; the last one is cut
    // short when the cube is used up.
    for (std::size_t batch = 1; next < NearestColourTable::Entries; batch = batch * 3 + 7) {
      places.clear();
      for (std::size_t k = 0; k < batch && next < NearestColourTable::Entries; ++k)
        // Scattered over the cube, as a picture's colours are.
        places.push_back(
            std::uint32_t(NearestColourTable::Place((next++ * 2654435761u) & 0xFFFFFF)));
      // NearestOfMany writes through a bare pointer, so the buffer needs one entry per place
      // before the call.
      nearest.assign(places.size(), 0);
      table.NearestOfMany(places.data(), places.size(), nearest.data());
      // NearestAt takes a place, as the batch does, not a colour value. Each mismatch adds one to
      // wrong.
      for (std::size_t k = 0; k < places.size(); ++k)
        wrong += nearest[k] != table.NearestAt(places[k]);
    }
    EXPECT_EQ(wrong, 0);
  }
}

} // namespace
} // namespace vodu::mosaic
