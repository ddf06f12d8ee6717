// vodu-convert with a palette, run as the built program: pictures already in palette colours
// keep their bytes, other colours become their brute-force nearest, every form of --palette and
// the bad ones, holding in a grainy still clip, the ordered mask from frame to frame, the parts
// list's counts and the plan's pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/nearest_colour.h"
#include "mosaic/palette.h"
#include "tests/support/clip_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/footage_run.h"
#include "tests/support/process_run.h"
#include "tests/support/synthetic_frames.h"
#include "tests/support/temp_folder.h"

namespace vodu::convert {
namespace {

namespace fs = std::filesystem;
using platform::ColourValue;
using platform::Image;
using testing::TempFolder;

// Runs the program with the temporary folder as its working directory, so the bare names in args
// resolve there and messages can be compared with the names exactly as given. The list is taken by
// value because --quiet is added to it.
testing::ProcessOutcome Convert(const TempFolder& folder, std::vector<std::string> args) {
  testing::ProcessOptions options;
  options.cwd = folder.Path();
  args.push_back("--quiet");
  return testing::RunProcess(VODU_CONVERT_EXE, args, options);
}

// A quiet run that worked must end with status 0 and write nothing to standard error, so an
// unexpected warning fails the test too. These are EXPECT checks, so the caller goes on to compare
// the files even after a failure here.
void ExpectConverted(const testing::ProcessOutcome& run) {
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Pixels lie in memory as blue, green, red, and at 32 bits a fourth byte, set to 255. The step is
// taken from the image's own depth, so 24-bit images work too; x and y must lie inside the image,
// as nothing checks them.
void Put(Image& image, int x, int y, ColourValue c) {
  std::uint8_t* p = image.Row(y) + std::ptrdiff_t(x) * (image.BitsPerPixel() / 8);
  p[0] = std::uint8_t(platform::Blue(c));
  p[1] = std::uint8_t(platform::Green(c));
  p[2] = std::uint8_t(platform::Red(c));
  if (image.BitsPerPixel() == 32) p[3] = 255;
}

// Calls colour once per pixel, row by row from the top and left to right. Callers that draw from a
// seeded generator inside the callback depend on this order to get the same picture on each run.
Image Picture(int width, int height, const std::function<ColourValue(int, int)>& colour) {
  Image image;
  image.Create(width, height, 32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      Put(image, x, y, colour(x, y));
  return image;
}

bool SavePicture(const std::string& path, const Image& image) {
  return frames::WriteFrame(path, image).Ok();
}

// The palette is built on the first call and kept for the rest of the program, so the returned
// reference stays valid.
const mosaic::Palette& Solid() {
  static const mosaic::Palette palette = mosaic::BuiltInPalette("solid").palette;
  return palette;
}

// The remainder lets a caller pass any unsigned number, such as a raw random draw or a sum of
// block indices, and still get a palette colour. The palette must not be empty.
ColourValue SolidColour(unsigned k) { return Solid().colours[k % Solid().colours.size()].colour; }

// A picture painted in palette colours gives the same files with --palette and without, for a
// folder into frames, footage into frames, a still and a GIF.
TEST(ConvertPalette, PaletteColouredPicturesKeepTheirBytes) {
  TempFolder folder;
  // A fixed seed makes the pictures repeatable, and the generator runs on from one picture to the
  // next, so the two source frames differ.
  std::mt19937 random(3);
  fs::create_directory(folder / "in");
  for (int k = 0; k < 2; ++k)
    ASSERT_TRUE(SavePicture(folder / ("in/" + frames::SourceFrameName(k)),
                            Picture(24, 16, [&](int, int) { return SolidColour(random()); })));
  // Footage whose 16 x 16 blocks are flat palette colours: the reduction keeps them exactly.
  testing::ClipPlan plan;
  plan.audioCodec = nullptr;
  plan.frames = 3;
  // The divisions come first, so the index is constant within a block. In frame 1, the pixel (20,
  // 40) gives 1 + 1 * 7 + 2 * 3 = 14, as does the rest of its block. The next frame moves each
  // block on by one colour.
  plan.pixel = [](int k, int x, int y) {
    return SolidColour(unsigned(k + x / 16 * 7 + y / 16 * 3));
  };
  ASSERT_EQ(testing::WriteClip(folder / "clip.mkv", plan), "");

  // OUT stands for the output and is replaced below by a name for the run without a palette and
  // another for the run with one. What follows it is kept, since a slash, .png or .gif selects the
  // kind of output.
  const std::vector<std::vector<std::string>> runs = {
      {"in", "--output", "OUT"}, {"clip.mkv", "OUT/"}, {"clip.mkv", "OUT.png"},
      {"clip.mkv", "OUT.gif"},   {"in", "OUT.png"},
  };
  for (const auto& run : runs) {
    std::vector<std::string> plain = run, mapped = run;
    // Replacing just the first three characters turns OUT.gif into plain.gif and OUT/ into plain/,
    // while the input names and --output do not match and stay as they are.
    for (auto& arg : plain)
      if (arg.starts_with("OUT")) arg.replace(0, 3, "plain");
    for (auto& arg : mapped)
      if (arg.starts_with("OUT")) arg.replace(0, 3, "mapped");
    // The palette options go at the end, so the output name keeps the same position in both lists,
    // which the lookup below needs.
    mapped.insert(mapped.end(), {"--palette", "solid", "--dither", "none"});
    ExpectConverted(Convert(folder, plain));
    ExpectConverted(Convert(folder, mapped));
    // The output is the second argument, except where --output stands there and the name follows
    // it.
    const std::string a = folder / plain[plain[1] == "--output" ? 2 : 1];
    const std::string b = folder / mapped[mapped[1] == "--output" ? 2 : 1];
    // For a folder the lists of names must agree before the contents are compared, and the list
    // must not be empty, or the loop over it would pass without comparing anything.
    if (fs::is_directory(a)) {
      std::vector<std::string> names = testing::FolderNames(a);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names, testing::FolderNames(b));
      for (const auto& name : names)
        EXPECT_EQ(testing::ReadFileBytes(a + "/" + name), testing::ReadFileBytes(b + "/" + name))
            << run[0] << " " << name;
    } else {
      EXPECT_EQ(testing::ReadFileBytes(a), testing::ReadFileBytes(b)) << run[0] << " " << run[1];
      // Two empty results would compare equal, so the output must also have some bytes.
      EXPECT_FALSE(testing::ReadFileBytes(a).empty());
    }
    // Names come back in later runs: plain is the folder of the first two, and plain.png the still
    // of two others. Removing them makes sure that a comparison sees the files of its own run.
    fs::remove_all(a);
    fs::remove_all(b);
  }
}

// Off-palette colours: the still made with a palette equals the still made without one from
// the picture whose every pixel was replaced by its brute-force nearest, for each form of
// --palette.
TEST(ConvertPalette, EveryPaletteFormMapsToTheBruteForceNearest) {
  TempFolder folder;
  std::mt19937 random(8);
  // The mask keeps 24 random bits, eight for each channel, and leaves the top byte of the colour
  // zero.
  const Image source = Picture(20, 12, [&](int, int) { return ColourValue(random() & 0xFFFFFF); });
  ASSERT_TRUE(SavePicture(folder / "source.png", source));
  // The palette files vary their form on purpose: this one has a comment line and a tab before one
  // name, the next has hex colours, CRLF line ends and a colour without a name.
  ASSERT_TRUE(testing::WriteFileText(folder / "mine.gpl", "GIMP Palette\nName: mine\n# three\n"
                                                          "200 30 30 Red\n30 200 30\tGreen\n"
                                                          "30 30 200 Blue\n240 240 240 White\n"));
  ASSERT_TRUE(testing::WriteFileText(folder / "mine.txt",
                                     "# mine\r\n#c81e1e Red\r\n#1ec81e\r\n#1e1ec8 Blue\r\n"));
  struct Form {
    const char* palette;
    std::vector<ColourValue> colours;
  };
  // Red goes into the lowest byte and blue into the third, so rgb(200, 30, 30) is 0x1E1EC8. The
  // same colour is written #c81e1e in mine.txt, with red first.
  auto rgb = [](int r, int g, int b) {
    return ColourValue(r) | ColourValue(g) << 8 | ColourValue(b) << 16;
  };
  std::vector<ColourValue> solid, grey;
  for (const auto& c : Solid().colours)
    solid.push_back(c.colour);
  for (const auto& c : mosaic::BuiltInPalette("grey").palette.colours)
    grey.push_back(c.colour);
  const std::vector<Form> forms = {
      {"solid", solid},
      {"grey", grey},
      {"mine.gpl", {rgb(200, 30, 30), rgb(30, 200, 30), rgb(30, 30, 200), rgb(240, 240, 240)}},
      {"mine.txt", {rgb(200, 30, 30), rgb(30, 200, 30), rgb(30, 30, 200)}},
  };
  for (const auto& form : forms) {
    // Entry i is made from form.colours[i], so the index that the brute-force search returns can
    // be used directly in form.colours.
    std::vector<mosaic::OklabColour> oklab;
    for (const ColourValue c : form.colours)
      oklab.push_back(mosaic::OklabFromSrgb(c));
    const Image nearest = Picture(20, 12, [&](int x, int y) {
      return form.colours[std::size_t(mosaic::NearestByBruteForce(oklab, source.ReadPixel(x, y)))];
    });
    ASSERT_TRUE(SavePicture(folder / "nearest.png", nearest));
    // The picture is 20 pixels wide, so 20 bricks make one brick of each pixel and no neighbours
    // are blended. With blending, mapping the colours before the reduction and after it could give
    // different results.
    ExpectConverted(
        Convert(folder, {"source.png", "mapped.png", "--bricks", "20", "--palette", form.palette}));
    // This run has no palette: the colours were already replaced in nearest.png, so it shows what
    // the mapping in the run above must amount to.
    ExpectConverted(Convert(folder, {"nearest.png", "expected.png", "--bricks", "20"}));
    EXPECT_EQ(testing::ReadFileBytes(folder / "mapped.png"),
              testing::ReadFileBytes(folder / "expected.png"))
        << form.palette;
  }
}

// One bad command line: what labels the case in a failure, args follow the input and output names,
// and err is the whole of standard error, compared exactly.
struct Refusal {
  const char* what;
  const char* file; // written as bad.gpl when not null
  std::vector<std::string> args;
  std::string err;
};

TEST(ConvertPalette, BadPalettesAndOptionsAreRefusedWithTheLineAtFault) {
  // Expected after errors in the options themselves, but not after errors in a palette file or its
  // name.
  const char* const hint = "Try 'vodu-convert --help' for more information.\n";
  const std::vector<Refusal> cases = {
      {"channel out of range",
       "GIMP Palette\n1 2 3 a\n1 2 300 b\n",
       {"--palette", "bad.gpl"},
       "vodu-convert: bad.gpl: line 3: expected red, green and blue (each 0 to 255) and a name\n"},
      {"hex line",
       "#ff0000 Red\n#ff00zz Bad\n",
       {"--palette", "bad.gpl"},
       "vodu-convert: bad.gpl: line 2: expected a colour as #rrggbb and a name\n"},
      {"repeat",
       "#ff0000\n\n#FF0000\n",
       {"--palette", "bad.gpl"},
       "vodu-convert: bad.gpl: line 3: the colour #ff0000 is already on line 1\n"},
      {"empty", "", {"--palette", "bad.gpl"}, "vodu-convert: bad.gpl: no colours\n"},
      {"missing",
       nullptr,
       {"--palette", "gone.gpl"},
       "vodu-convert: gone.gpl: No such file or directory\n"},
      {"unknown name",
       nullptr,
       {"--palette", "sold"},
       "vodu-convert: sold: neither a built-in palette (solid, grey) nor a palette file\n"},
      {"bad dither",
       nullptr,
       {"--palette", "solid", "--dither", "random"},
       std::string("vodu-convert: --dither needs none, ordered or diffuse, not 'random'\n") + hint},
      {"hold out of range",
       nullptr,
       {"--palette", "solid", "--hold", "101"},
       std::string("vodu-convert: --hold needs a colour difference from 0 to 100, not '101'\n") +
           hint},
      {"plan without palette",
       nullptr,
       {"--plan", "p.pdf"},
       std::string("vodu-convert: --plan needs --palette NAME or FILE\n") + hint},
      {"parts list not csv",
       nullptr,
       {"--palette", "grey", "--parts-list", "p.txt"},
       std::string("vodu-convert: --parts-list needs a file name ending in .csv, not 'p.txt'\n") +
           hint},
  };
  // A new folder for each case keeps an earlier bad.gpl or output from affecting the next one. The
  // input is a whole picture, so the refusal has to come from the options.
  for (const auto& c : cases) {
    TempFolder folder;
    ASSERT_TRUE(SavePicture(folder / "in.png", Picture(8, 8, [](int, int) { return 0x336699u; })));
    // An empty string is not the same as null here: the empty case writes a bad.gpl of no bytes,
    // while null leaves the file out.
    if (c.file != nullptr) {
      ASSERT_TRUE(testing::WriteFileText(folder / "bad.gpl", c.file));
    }
    std::vector<std::string> args = {"in.png", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProcessOutcome run = Convert(folder, args);
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_FALSE(fs::exists(folder / "out.png")) << c.what;
  }
}

// A parts list or plan named as the input or the palette file (a picture or palette called .csv
// or .pdf), or one that could not be written at the end, is refused before anything is written,
// and the file read keeps its bytes.
TEST(ConvertPalette, PartsListAndPlanRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    const char* kept; // the file read, whose bytes stay
    std::string err;
  };
  // The second case names the input by another spelling, ./in.pdf, so comparing the names as text
  // would not find the clash. In the last case a.csv could be written and just the plan fails, yet
  // no list may be left behind either.
  const std::vector<Case> cases = {
      {{"in.csv", "out.png", "--palette", "grey", "--parts-list", "in.csv"},
       "in.csv",
       "vodu-convert: in.csv: the parts list would replace the input\n"},
      {{"in.pdf", "out.png", "--palette", "grey", "--plan", "./in.pdf"},
       "in.pdf",
       "vodu-convert: ./in.pdf: the plan would replace the input\n"},
      {{"in.csv", "out.png", "--palette", "mine.csv", "--parts-list", "mine.csv"},
       "mine.csv",
       "vodu-convert: mine.csv: the parts list would replace the palette\n"},
      {{"in.csv", "out.png", "--palette", "grey", "--parts-list", "missing/list.csv"},
       "in.csv",
       "vodu-convert: missing/list.csv: the file cannot be created: No such file or directory\n"},
      {{"in.csv", "out.png", "--palette", "grey", "--plan", "in.pdf/plan.pdf"},
       "in.pdf",
       "vodu-convert: in.pdf/plan.pdf: the file cannot be created: Not a directory\n"},
      {{"in.csv", "out.png", "--palette", "grey", "--parts-list", "a.csv", "--plan", "sub.pdf"},
       "in.csv",
       "vodu-convert: sub.pdf: the file cannot be created: Is a directory\n"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const Image picture = Picture(8, 8, [](int x, int) { return x < 4 ? 0xFF0000u : 0x00FF00u; });
    // The pictures carry the endings .csv and .pdf so that an input can have a name which
    // --parts-list or --plan accepts.
    ASSERT_TRUE(SavePicture(folder / "in.csv", picture));
    ASSERT_TRUE(SavePicture(folder / "in.pdf", picture));
    ASSERT_TRUE(testing::WriteFileText(folder / "mine.csv", "#ff0000 Red\n#00ff00 Green\n"));
    // A folder with the ending .pdf passes the check of the name but cannot be written as a file.
    fs::create_directory(folder / "sub.pdf");
    const auto before = testing::ReadFileBytes(folder / c.kept);
    const testing::ProcessOutcome run = Convert(folder, c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(testing::ReadFileBytes(folder / c.kept), before) << c.err;
    EXPECT_FALSE(fs::exists(folder / "out.png")) << c.err;
    // Neither a list nor a trial's temporary file is left behind.
    std::vector<std::string> left;
    // The walk goes into sub.pdf as well, so a file left inside it would be found. Folder order is
    // unspecified, hence the sort before the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.csv", "in.pdf", "mine.csv", "sub.pdf"})) << c.err;
  }
}

// The brick at (x, y) of a mosaic, as its 16 x 16 block's bytes.
std::string Brick(const Image& mosaic, int x, int y) {
  // Needs a 32-bit mosaic and a brick inside it. Each of the 16 rows adds 16 pixels of 4 bytes,
  // 1024 bytes in all. Brick (2, 1) starts in pixel row 16 at byte 16 * 2 * 4 = 128.
  std::string block;
  for (int j = 0; j < 16; ++j) {
    const std::uint8_t* row = mosaic.Row(16 * y + j) + std::ptrdiff_t(16 * x) * 4;
    block.append(reinterpret_cast<const char*>(row), 64);
  }
  return block;
}

// The share of bricks, in per cent, that differ between consecutive frames in folder.
double FlipPercent(const std::string& folder, int frames, int wide, int high) {
  // The first frame has nothing before it, so 8 frames of 64 x 36 bricks give 7 * 2304 = 16128
  // comparisons, and 1 % is about 161 flips. A brick counts as flipped if a single byte differs.
  long flips = 0, compared = 0;
  Image previous;
  for (int k = 0; k < frames; ++k) {
    Image mosaic;
    EXPECT_TRUE(frames::LoadFrame(folder + "/" + frames::OutputFrameName(k), mosaic)) << k;
    if (k > 0)
      for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x, ++compared)
          flips += Brick(mosaic, x, y) != Brick(previous, x, y);
    previous = std::move(mosaic);
  }
  // With nothing compared the result is -1, below the least value of each run, so the caller's
  // check fails instead of passing on no data.
  return compared == 0 ? -1 : 100.0 * double(flips) / double(compared);
}

// A still scene with fresh grain of 3 levels in every frame, one brick a pixel: holding keeps
// well under 1 % of the bricks flipping from frame to frame, whatever the workers; without it
// a sixth of them flip.
TEST(ConvertPalette, HoldingKeepsAGrainyStillClipStill) {
  TempFolder folder;
  const Image scene = testing::PhotographicFrame(64, 36, 4);
  std::mt19937 random(2);
  std::normal_distribution<double> grain(0, 3);
  // The grain is drawn in advance, so a pixel has the same value however often and in whatever
  // order the clip writer asks for it.
  std::vector<std::vector<ColourValue>> frames(8);
  for (auto& frame : frames)
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x) {
        const ColourValue c = scene.ReadPixel(x, y);
        // Clamping matters because the channels are joined by shifts: a value below 0 or above 255
        // would spill into the other channels.
        auto noisy = [&](int v) {
          return ColourValue(std::clamp(std::lround(v + grain(random)), 0L, 255L));
        };
        frame.push_back(noisy(platform::Red(c)) | noisy(platform::Green(c)) << 8 |
                        noisy(platform::Blue(c)) << 16);
      }
  testing::ClipPlan plan;
  plan.audioCodec = nullptr;
  plan.width = 64;
  plan.height = 36;
  plan.frames = 8;
  // The index follows the order in which the pixels were added, row by row: x = 5, y = 2 is entry
  // 2 * 64 + 5 = 133.
  plan.pixel = [&](int k, int x, int y) { return frames[std::size_t(k)][std::size_t(y * 64 + x)]; };
  ASSERT_EQ(testing::WriteClip(folder / "grain.mkv", plan), "");

  struct Run {
    std::vector<std::string> args;
    double least, most; // per cent of bricks flipping
  };
  // The first two runs differ just in -j1 and are compared with each other below as out0 and out1,
  // so they must stay in front. The last one turns holding off, and its floor of 10 % proves that
  // the grain is strong enough for the low limits of the others to mean something.
  const std::vector<Run> runs = {
      {{"--palette", "solid"}, 0, 1},
      {{"--palette", "solid", "-j1"}, 0, 1},
      {{"--palette", "solid", "--dither", "diffuse"}, 0, 1},
      {{"--palette", "solid", "--dither", "ordered"}, 0, 1},
      {{"--palette", "solid", "--hold", "0"}, 10, 100},
  };
  std::vector<std::vector<std::uint8_t>> heldFrames;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::string out = "out" + std::to_string(r) + "/";
    std::vector<std::string> args = {"grain.mkv", out, "--bricks", "64", "--fast"};
    args.insert(args.end(), runs[r].args.begin(), runs[r].args.end());
    ExpectConverted(Convert(folder, args));
    const double flips = FlipPercent(folder / out, 8, 64, 36);
    EXPECT_GE(flips, runs[r].least) << r;
    EXPECT_LE(flips, runs[r].most) << r;
  }
  // One worker or all: the frames are mapped in reading order either way.
  for (int k = 0; k < 8; ++k) {
    // The length comes from the first image alone, so both must have the same size, which the same
    // clip and the same --bricks give them.
    Image all, one;
    ASSERT_TRUE(frames::LoadFrame(folder / ("out0/" + frames::OutputFrameName(k)), all));
    ASSERT_TRUE(frames::LoadFrame(folder / ("out1/" + frames::OutputFrameName(k)), one));
    EXPECT_TRUE(std::equal(all.Pixels(), all.Pixels() + all.ByteSize(), one.Pixels())) << k;
  }
}

// The frames are identical and --hold 0 rules out holding as the reason for equal output, so a
// mask that moved or changed with the frame number would show up as a difference from frame 0.
TEST(ConvertPalette, OrderedMaskIsTheSameInEveryFrameOfAStillClip) {
  TempFolder folder;
  const Image scene = testing::PhotographicFrame(48, 32, 1);
  testing::ClipPlan plan;
  plan.audioCodec = nullptr;
  plan.width = 48;
  plan.height = 32;
  plan.frames = 4;
  plan.pixel = [&](int, int x, int y) { return scene.ReadPixel(x, y); };
  ASSERT_EQ(testing::WriteClip(folder / "still.mkv", plan), "");
  ExpectConverted(Convert(folder, {"still.mkv", "out/", "--bricks", "48", "--palette", "solid",
                                   "--dither", "ordered", "--hold", "0"}));
  const auto first = testing::ReadFileBytes(folder / ("out/" + frames::OutputFrameName(0)));
  ASSERT_FALSE(first.empty());
  for (int k = 1; k < 4; ++k)
    EXPECT_EQ(testing::ReadFileBytes(folder / ("out/" + frames::OutputFrameName(k))), first) << k;
}

// Splits at each comma without regard to quotes, so it suits lists whose names contain no comma. A
// final line end adds no row, a blank line gives a row without fields, and an empty last cell is
// dropped.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');)
      fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// The first entry of args is the program, so the list must not be empty. A failing tool fails the
// test, but its output is still returned for the caller's own checks.
std::string Tool(const std::vector<std::string>& args) {
  const testing::ProcessOutcome run =
      testing::RunProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// --skip-existing on a picture whose parts are asked for, made before: it is made again, the
// same file, with its parts list and plan, whether a one-frame folder (given with the slash that
// completion adds, which the plan's title leaves out) or a still into a folder.
TEST(ConvertPalette, SkipExistingStillGivesThePartsOfAPictureMadeBefore) {
  struct Run {
    std::vector<std::string> names;
    const char* made;  // the converted picture
    const char* title; // the plan's
  };
  const std::vector<Run> runs = {
      {{"frames/"}, "frames/", "Building plan: frames\n"},
      {{"in.png", "out/"}, "out/", "Building plan: in.png\n"},
  };
  for (const auto& run : runs) {
    TempFolder folder;
    // Two colours give a header and two rows in the parts list. Six bricks across make one of each
    // pixel, so the counts must add up to 6 * 4 = 24.
    const Image picture = Picture(6, 4, [](int x, int) { return x < 2 ? 0xFF0000u : 0x0000FFu; });
    fs::create_directory(folder / "frames");
    ASSERT_TRUE(SavePicture(folder / "in.png", picture));
    ASSERT_TRUE(SavePicture(folder / ("frames/" + frames::SourceFrameName(0)), picture));
    std::vector<std::string> args = run.names;
    args.insert(args.end(), {"--bricks", "6", "--palette", "solid", "--skip-existing",
                             "--parts-list", "p.csv", "--plan", "p.pdf"});
    ExpectConverted(Convert(folder, args));
    // In both cases the result is output frame 0 of the folder; for frames/ it lies beside the
    // source frame.
    const std::string made = folder / (run.made + frames::OutputFrameName(0));
    const auto first = testing::ReadFileBytes(made);
    ASSERT_FALSE(first.empty());
    // The list and plan are removed but the picture stays, so --skip-existing finds it and the
    // files read below must come from the second run.
    fs::remove(folder / "p.csv");
    fs::remove(folder / "p.pdf");
    ExpectConverted(Convert(folder, args));
    EXPECT_EQ(testing::ReadFileBytes(made), first) << run.made;
    const auto rows = CsvRows(testing::ReadFileText(folder / "p.csv"));
    // The row count is asserted first because the next line indexes rows 1 and 2.
    ASSERT_EQ(rows.size(), 3u) << run.made;
    EXPECT_EQ(std::stol(rows[1][3]) + std::stol(rows[2][3]), 6 * 4) << run.made;
    const std::string legend =
        Tool({"/usr/bin/pdftotext", "-f", "1", "-l", "1", folder / "p.pdf", "-"});
    EXPECT_TRUE(legend.starts_with(run.title)) << legend;
  }
}

// The parts list counts every brick of the still, and the plan has the legend and a page for
// each 16 x 16 section; a movie of many frames has neither.
TEST(ConvertPalette, PartsListAndPlanOfAStill) {
  TempFolder folder;
  const Image photo = testing::PhotographicFrame(160, 80, 0);
  ASSERT_TRUE(SavePicture(folder / "photo.png",
                          Picture(160, 80, [&](int x, int y) { return photo.ReadPixel(x, y); })));
  // 40 bricks across 160 pixels are 4 pixels a brick, so the height of 80 gives 20 rows and 800
  // bricks.
  ExpectConverted(
      Convert(folder, {"photo.png", "bricks.png", "--bricks", "40", "--palette", "solid",
                       "--dither", "diffuse", "--parts-list", "parts.csv", "--plan", "plan.pdf"}));
  Image mosaic;
  ASSERT_TRUE(frames::LoadFrame(folder / "bricks.png", mosaic));
  ASSERT_EQ(mosaic.Width(), 40 * 16);
  ASSERT_EQ(mosaic.Height(), 20 * 16);
  const auto rows = CsvRows(testing::ReadFileText(folder / "parts.csv"));
  // A header and at least two colours, so that the sum below covers more than one row.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"number", "name", "hex", "count"}));
  long sum = 0;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 4u);
    EXPECT_EQ(rows[k][0], std::to_string(k));
    sum += std::stol(rows[k][3]);
  }
  EXPECT_EQ(sum, 40 * 20);

  const std::string info = Tool({"/usr/bin/pdfinfo", folder / "plan.pdf"});
  // Sections are rounded up: 40 bricks need 3 across and 20 need 2 down, which makes 6 pages after
  // the legend. The spaces belong to pdfinfo's own layout and must match exactly.
  EXPECT_NE(info.find("Pages:           7\n"), std::string::npos) << info; // 3 x 2 sections
  const std::string legend =
      Tool({"/usr/bin/pdftotext", "-f", "1", "-l", "1", folder / "plan.pdf", "-"});
  // For a still written to a named file the title is the output's name, unlike the still into a
  // folder above, where it is the input's.
  EXPECT_NE(legend.find("Building plan: bricks.png"), std::string::npos) << legend;
  EXPECT_NE(legend.find("40 x 20 bricks, 800 in all"), std::string::npos) << legend;
  for (std::size_t k = 1; k < rows.size(); ++k)
    EXPECT_NE(legend.find(rows[k][1]), std::string::npos) << rows[k][1];
  // The legend is page 1, so section 6 is on page 7.
  const std::string last =
      Tool({"/usr/bin/pdftotext", "-f", "7", "-l", "7", folder / "plan.pdf", "-"});
  EXPECT_NE(last.find("Section 6 of 6: column 3, row 2"), std::string::npos) << last;

  // Footage of several frames into a movie is refused before anything is written.
  testing::ClipPlan plan;
  // The number of frames is left at the fixture's default, which the expected message gives as 6;
  // changing that default breaks this check.
  plan.audioCodec = nullptr;
  ASSERT_EQ(testing::WriteClip(folder / "clip.mkv", plan), "");
  const testing::ProcessOutcome run =
      Convert(folder, {"clip.mkv", "clip.gif", "--palette", "solid", "--parts-list", "c.csv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vodu-convert: clip.mkv: --parts-list needs a single picture: a .png OUTPUT "
                     "or an INPUT of one frame (this one has 6)\n");
  EXPECT_FALSE(fs::exists(folder / "clip.gif"));
  EXPECT_FALSE(fs::exists(folder / "c.csv"));
}

} // namespace
} // namespace vodu::convert
