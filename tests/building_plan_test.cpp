// The parts list and the building plan: counts that add up to the bricks, CSV as spreadsheets
// read it, and a PDF read back with poppler's tools: one page per 16 x 16 section plus the
// legend, every brick's number where it belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mosaic/parts_list.h"
#include "plan/building_plan.h"
#include "tests/support/file_bytes.h"
#include "tests/support/memory_sink.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::plan {
namespace {

using mosaic::Palette;
using platform::ColourValue;

using testing::MemorySink;

// The colours follow from k alone, so the tests can spell out hex values: k = 2 gives 74, 182 and
// 106, with red in the low byte, which is #4ab66a. The factor 37 is odd, so the red values differ
// for every k below 256 and no two entries share a colour.
Palette NumberedPalette(int count) {
  Palette palette;
  for (int k = 0; k < count; ++k) {
    const ColourValue c = ColourValue(k * 37 % 256) | ColourValue(k * 91 % 256) << 8 |
                          ColourValue(k * 53 % 256) << 16;
    palette.colours.push_back({c, "Colour " + std::to_string(k)});
  }
  return palette;
}

TEST(PartsList, CountsAddUpToTheBricksInPaletteOrder) {
  Palette palette = NumberedPalette(5);
  palette.colours[2].name = "Red, \"bright\"";
  // Colours 1 and 3 are left out on purpose: 0 occurs once, 2 three times and 4 four times.
  const std::vector<std::uint8_t> indices = {4, 2, 2, 4, 4, 0, 2, 4};
  const mosaic::PartsList list = mosaic::CountParts(palette, indices);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.bricks, indices.size());
  EXPECT_EQ(list.rows[0].paletteIndex, 0);
  EXPECT_EQ(list.rows[1].count, 3u);
  EXPECT_EQ(list.rows[2].count, 4u);
  // Indexed by palette entry, not by row. Numbers start at 1 and run on without gaps over the
  // colours in use, so 0 is free to mark an unused one.
  EXPECT_EQ(list.numberOf, (std::vector<int>{1, 0, 2, 0, 3}));
  // Rows end in CR LF, and only the name holding a comma and quotes is quoted, with its inner
  // quotes doubled.
  EXPECT_EQ(mosaic::PartsListCsv(list), "number,name,hex,count\r\n"
                                        "1,Colour 0,#000000,1\r\n"
                                        "2,\"Red, \"\"bright\"\"\",#4ab66a,3\r\n"
                                        "3,Colour 4,#946cd4,4\r\n");
}

// A spreadsheet opening the list must not take a name from a palette file for a formula.
TEST(PartsList, NamesThatReadAsFormulasGoInAsText) {
  struct Case {
    std::string name, field;
  };
  // A leading =, +, -, @ or tab brings an apostrophe in front and quotes around the field. The
  // last two names hold the same characters further in and must pass unchanged.
  const Case cases[] = {{"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
                        {"+1", "\"'+1\""},
                        {"-Dark", "\"'-Dark\""},
                        {"@SUM(A1)", "\"'@SUM(A1)\""},
                        {"\tTab", "\"'\tTab\""},
                        {"Blue-green", "Blue-green"},
                        {"1 + 1 = 2", "1 + 1 = 2"}};
  for (const Case& c : cases) {
    Palette palette = NumberedPalette(1);
    palette.colours[0].name = c.name;
    const std::vector<std::uint8_t> indices = {0};
    EXPECT_EQ(mosaic::PartsListCsv(mosaic::CountParts(palette, indices)),
              "number,name,hex,count\r\n1," + c.field + ",#000000,1\r\n")
        << c.name;
  }
}

// args[0] is the program and the rest its arguments, so args must not be empty. A failed run is
// recorded with the tool's error text, but the output is still returned and the test goes on.
std::string Run(const std::vector<std::string>& args) {
  const testing::ProcessOutcome outcome =
      testing::RunProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << args[0] << ": " << outcome.err;
  return outcome.out;
}

// Gives -1 when pdfinfo prints no page count, which no expected count equals. The 6 skips "Pages:"
// itself, and stoi passes over the blanks before the number.
int PageCount(const std::string& pdf) {
  const std::string info = Run({"/usr/bin/pdfinfo", pdf});
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Giving the same page as first and last limits the output to it, and "-" sends the text to
// standard output. With -layout the cells of a grid row stay together on one line, which the tests
// rely on to read the rows back.
std::string PageText(const std::string& pdf, int page) {
  const std::string n = std::to_string(page);
  return Run({"/usr/bin/pdftotext", "-layout", "-f", n, "-l", n, pdf, "-"});
}

// The numbers of one line of text, or none when it holds anything else.
std::vector<int> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<int> numbers;
  std::string word;
  while (in >> word) {
    // One word with anything but digits drops the whole line, so "Bricks 1 to 16 from the left"
    // yields no numbers instead of 1 and 16.
    if (word.find_first_not_of("0123456789") != std::string::npos) return {};
    numbers.push_back(std::stoi(word));
  }
  return numbers;
}

struct Plan {
  std::string file;
  mosaic::PartsList parts;
};

// Writes the plan to memory first and then to plan.pdf in the folder, where the tools can read it.
// The parts list is returned too, since the tests need its numbering to work out what the pages
// should show.
Plan WritePlan(const testing::TempFolder& folder, const Palette& palette, int width, int height,
               const std::vector<std::uint8_t>& indices) {
  Plan plan{folder / "plan.pdf", mosaic::CountParts(palette, indices)};
  MemorySink sink;
  // The mosaic points at the list inside plan, so plan has to be complete before this line and
  // stay in place until the writing is done.
  const PlanMosaic mosaic{width, height, indices, &plan.parts, "test.png"};
  EXPECT_EQ(WriteBuildingPlan(mosaic, sink), "");
  EXPECT_TRUE(testing::WriteFileBytes(plan.file, sink.bytes));
  return plan;
}

// 40 x 20 bricks: 3 x 2 sections, the last column 8 bricks wide and the last row 4 high.
TEST(BuildingPlan, OnePagePerSectionAfterTheLegendWithEveryBricksNumber) {
  testing::TempFolder folder;
  const Palette palette = NumberedPalette(12);
  const int width = 40, height = 20;
  std::vector<std::uint8_t> indices;
  // Each row is shifted by 3 against the one above, so swapped or displaced rows would show. The
  // remainder only reaches 10; the 1 added right of x = 30 brings in colour 11, as at x = 32, y =
  // 0: 32 % 11 + 1 = 11.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      indices.push_back(std::uint8_t((x + 3 * y) % 11 + (x > 30))); // colours 0..11, all used
  const Plan plan = WritePlan(folder, palette, width, height, indices);
  ASSERT_EQ(plan.parts.rows.size(), 12u);
  EXPECT_EQ(PageCount(plan.file), 1 + 6);

  const std::string legend = PageText(plan.file, 1);
  EXPECT_NE(legend.find("Building plan: test.png"), std::string::npos) << legend;
  EXPECT_NE(legend.find("40 x 20 bricks, 800 in all, 12 colours;\n"), std::string::npos) << legend;
  EXPECT_NE(legend.find("\n6 sections of 16 x 16 (3 across, 2 down) on the pages that follow."),
            std::string::npos)
      << legend;
  // Each colour's row reads number, name, hex, count (the layout's spacing collapsed).
  std::vector<std::string> legendLines;
  std::istringstream lines(legend);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string collapsed, word;
    while (words >> word)
      collapsed += (collapsed.empty() ? "" : " ") + word;
    legendLines.push_back(collapsed);
  }
  // Whole lines are compared, so a count cannot pass by matching the front of a longer number.
  for (const auto& row : plan.parts.rows) {
    const std::string expected = std::to_string(row.number) + " " + row.name + " " +
                                 mosaic::HexName(row.colour) + " " + std::to_string(row.count);
    EXPECT_NE(std::find(legendLines.begin(), legendLines.end(), expected), legendLines.end())
        << expected << " in\n"
        << legend;
  }

  struct Section {
    int page, column, row;
    const char* heading;
    const char* span;
  };
  // The first section is a full one and the last is cut short on both sides. Sections are numbered
  // along each row, so column 2, row 1 counted from zero is 1 * 3 + 2 + 1 = 6, on page 7 behind
  // the legend.
  for (const Section s : {Section{2, 0, 0, "Section 1 of 6: column 1, row 1",
                                  "Bricks 1 to 16 from the left, 1 to 16 from the top"},
                          Section{7, 2, 1, "Section 6 of 6: column 3, row 2",
                                  "Bricks 33 to 40 from the left, 17 to 20 from the top"}}) {
    const std::string text = PageText(plan.file, s.page);
    EXPECT_NE(text.find(s.heading), std::string::npos) << text;
    EXPECT_NE(text.find(s.span), std::string::npos) << text;
    // Each grid row reads as its brick row's number, then the colour number of every brick.
    const int x0 = 16 * s.column, y0 = 16 * s.row;
    // For the last section this gives min(16, 40 - 32) = 8 bricks across and min(16, 20 - 16) = 4
    // down.
    const int w = std::min(16, width - x0), h = std::min(16, height - y0);
    int rows = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<int> numbers = Numbers(line);
      // Only a line with w + 1 numbers that starts with the next brick row counts; in section 6
      // that is nine numbers, the first 17. A missing or misplaced row stops the count there, and
      // the check of rows against h after the loop then fails.
      if (int(numbers.size()) != w + 1 || numbers[0] != y0 + rows + 1) continue;
      std::vector<int> expected = {y0 + rows + 1};
      for (int i = 0; i < w; ++i)
        expected.push_back(plan.parts.numberOf[indices[std::size_t((y0 + rows) * width + x0 + i)]]);
      // In section 6 the first line starts with 17, then the brick at x = 32, y = 16: colour (32 +
      // 48) % 11 + 1 = 4, which has number 5 because all twelve colours are in use.
      EXPECT_EQ(numbers, expected) << "page " << s.page << " row " << rows;
      ++rows;
    }
    EXPECT_EQ(rows, h) << text;
  }
}

TEST(BuildingPlan, LegendTakesMorePagesForManyColoursAndOneBrickTakesOneSection) {
  testing::TempFolder folder;
  const Palette palette = NumberedPalette(150);
  std::vector<std::uint8_t> indices;
  for (int k = 0; k < 150; ++k)
    indices.push_back(std::uint8_t(k));
  // 15 x 10 holds each of the 150 colours once and still fits one section, so any page beyond two
  // comes from the legend.
  Plan plan = WritePlan(folder, palette, 15, 10, indices);
  EXPECT_EQ(PageCount(plan.file), 2 + 1);
  EXPECT_NE(PageText(plan.file, 2).find("Colour 149"), std::string::npos);

  plan = WritePlan(folder, palette, 1, 1, {42});
  EXPECT_EQ(PageCount(plan.file), 1 + 1);
  // With a single colour the legend is back to one page, which puts the section on page 2.
  EXPECT_NE(PageText(plan.file, 2).find("Bricks 1 to 1 from the left, 1 to 1 from the top"),
            std::string::npos);
}

// Text a palette or a file name brings: a name too long for the legend's column is cut between
// characters, however many bytes they take; a title that is not UTF-8 is shown escaped, as on
// the terminal, and one too long for the page cut; one colour and one section are told in the
// singular.
TEST(BuildingPlan, LongNamesAndOddTitlesStillMakeAPlan) {
  testing::TempFolder folder;
  Palette palette = NumberedPalette(2);
  std::string japanese;
  for (int k = 0; k < 40; ++k)
    japanese += "\xE8\xB5\xA4"; // U+8D64, three bytes
  palette.colours[0].name = japanese;
  palette.colours[1].name = "Transparent Bright Bluish Green Glitter Pearl";
  const std::vector<std::uint8_t> indices = {0, 1};
  const mosaic::PartsList parts = mosaic::CountParts(palette, indices);
  MemorySink sink;
  // The byte E9 followed by a full stop is not valid UTF-8, so the title must appear with it in
  // octal, 351.
  ASSERT_EQ(WriteBuildingPlan({2, 1, indices, &parts, "caf\xE9.png"}, sink), "");
  ASSERT_TRUE(testing::WriteFileBytes(folder / "plan.pdf", sink.bytes));
  const std::string legend = PageText(folder / "plan.pdf", 1);
  EXPECT_NE(legend.find("Building plan: caf$'\\351'.png"), std::string::npos) << legend;
  // Nine bytes are three whole characters; a cut inside a character would leave bytes that are not
  // valid UTF-8. The full name of 120 bytes must not appear.
  EXPECT_NE(legend.find(japanese.substr(0, 9)), std::string::npos) << legend;
  EXPECT_EQ(legend.find(japanese), std::string::npos) << legend;
  EXPECT_NE(legend.find("Transparent Bright"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("Pearl"), std::string::npos) << legend;
  // Both cut names end in an ellipsis.
  const std::size_t first = legend.find("\u2026");
  ASSERT_NE(first, std::string::npos) << legend;
  // The search resumes behind the first ellipsis, so one cut name cannot satisfy both checks.
  EXPECT_NE(legend.find("\u2026", first + 1), std::string::npos) << legend;

  const std::vector<std::uint8_t> one = {1};
  const mosaic::PartsList single = mosaic::CountParts(palette, one);
  // The sink is used again, and without this the second file would begin with the first plan's
  // bytes.
  sink.bytes.clear();
  const std::string longTitle = "one-" + std::string(200, 'x') + ".png";
  ASSERT_EQ(WriteBuildingPlan({1, 1, one, &single, longTitle}, sink), "");
  ASSERT_TRUE(testing::WriteFileBytes(folder / "one.pdf", sink.bytes));
  const std::string singular = PageText(folder / "one.pdf", 1);
  EXPECT_NE(singular.find("Building plan: one-xxxx"), std::string::npos) << singular;
  // The start of the title must be there but not all of its 208 characters.
  EXPECT_EQ(singular.find(longTitle), std::string::npos) << singular;
  EXPECT_NE(singular.find("1 in all, 1 colour;\n"), std::string::npos) << singular;
  EXPECT_NE(singular.find("\n1 section of 16 x 16"), std::string::npos) << singular;
}

// A plan that succeeds returns an empty text, so the sink's failure has to come back as this
// message. The 64 x 64 bricks make 16 sections, which gives the writer far more to put out than a
// one-section plan.
TEST(BuildingPlan, ASinkThatFailsIsReported) {
  const Palette palette = NumberedPalette(3);
  const std::vector<std::uint8_t> indices(64 * 64, 1);
  const mosaic::PartsList parts = mosaic::CountParts(palette, indices);
  MemorySink sink(2000);
  EXPECT_EQ(WriteBuildingPlan({64, 64, indices, &parts, ""}, sink), "writing the file failed");
}

} // namespace
} // namespace vodu::plan
