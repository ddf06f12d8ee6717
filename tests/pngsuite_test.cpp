// The reader over PngSuite (tests/data/pngsuite), Willem van Schaik's set of real PNG files made
// by other encoders: every colour type and bit depth, interlaced and not, odd sizes, ancillary
// chunks, filters, zlib levels and deliberately broken files. Each file has its expected result
// and image here, worked out from the set's own file naming and descriptions; interlaced files
// decode equal to their non-interlaced twins, and files that only add ancillary chunks to a
// picture decode to that picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frames/png_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_fixture.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using platform::Image;

const fs::path& SuiteFolder() {
  static const fs::path folder = fs::path(__FILE__).parent_path() / "data" / "pngsuite";
  return folder;
}

// Decodes a file of the set from a copy that ends at an inaccessible page, so that a read past
// its end faults.
ReadResult ReadSuiteFile(const std::string& name, Image& image) {
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(SuiteFolder() / (name + ".png"));
  EXPECT_FALSE(bytes.empty()) << name;
  const testing::GuardedBytes guarded(bytes);
  return ReadPng(guarded.View(), image);
}

enum class Alpha {
  None,        // no alpha channel and no tRNS: a 24-bit image
  Channel,     // grey or RGB with alpha (colour types 4 and 6): a 32-bit image
  Transparent, // tRNS: a 32-bit image in which some pixels are fully transparent
};

struct SuiteFile {
  const char* name;
  ReadResult result;
  int width, height; // 0 x 0: the image is left empty
  Alpha alpha;
};

std::ostream& operator<<(std::ostream& os, const SuiteFile& f) { return os << f.name; }

// The set names its files "ttt" + "n" (not interlaced) or "i" (Adam7) + colour type + "g"/"c"/
// "p"/"a" + bit depth, e.g. basi3p02; files starting with x are broken.
const SuiteFile SuiteFiles[] = {
    {"PngSuite", ReadResult::Decoded, 256, 256, Alpha::None},
    {"basi0g01", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi0g02", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi3p01", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi3p02", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basi4a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basi4a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basi6a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basi6a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basn0g01", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn0g02", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn3p01", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn3p02", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"basn4a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basn4a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basn6a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"basn6a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgai4a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgai4a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgan6a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgan6a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgbn4a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bggn4a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgwn6a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"bgyn6a16", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"ccwn2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ccwn3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cdfn2c08", ReadResult::Decoded, 8, 32, Alpha::None},
    {"cdhn2c08", ReadResult::Decoded, 32, 8, Alpha::None},
    {"cdsn2c08", ReadResult::Decoded, 8, 8, Alpha::None},
    {"cdun2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ch1n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ch2n3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cm0n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cm7n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cm9n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs3n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs3n3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs5n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs5n3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs8n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cs8n3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ct0n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ct1n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cten0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ctfn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ctgn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"cthn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ctjn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ctzn0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f00n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f00n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f01n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f01n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f02n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f02n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f03n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f03n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f04n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f04n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"f99n0g04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g03n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g03n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g03n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g04n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g04n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g04n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g05n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g05n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g05n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g07n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g07n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g07n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g10n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g10n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g10n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g25n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g25n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"g25n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi1n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi1n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi2n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi2n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi4n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi4n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi9n0g16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"oi9n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"pp0n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"pp0n6a08", ReadResult::Decoded, 32, 32, Alpha::Channel},
    {"ps1n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ps1n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ps2n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"ps2n2c16", ReadResult::Decoded, 32, 32, Alpha::None},
    {"s01i3p01", ReadResult::Decoded, 1, 1, Alpha::None},
    {"s01n3p01", ReadResult::Decoded, 1, 1, Alpha::None},
    {"s02i3p01", ReadResult::Decoded, 2, 2, Alpha::None},
    {"s02n3p01", ReadResult::Decoded, 2, 2, Alpha::None},
    {"s03i3p01", ReadResult::Decoded, 3, 3, Alpha::None},
    {"s03n3p01", ReadResult::Decoded, 3, 3, Alpha::None},
    {"s04i3p01", ReadResult::Decoded, 4, 4, Alpha::None},
    {"s04n3p01", ReadResult::Decoded, 4, 4, Alpha::None},
    {"s05i3p02", ReadResult::Decoded, 5, 5, Alpha::None},
    {"s05n3p02", ReadResult::Decoded, 5, 5, Alpha::None},
    {"s06i3p02", ReadResult::Decoded, 6, 6, Alpha::None},
    {"s06n3p02", ReadResult::Decoded, 6, 6, Alpha::None},
    {"s07i3p02", ReadResult::Decoded, 7, 7, Alpha::None},
    {"s07n3p02", ReadResult::Decoded, 7, 7, Alpha::None},
    {"s08i3p02", ReadResult::Decoded, 8, 8, Alpha::None},
    {"s08n3p02", ReadResult::Decoded, 8, 8, Alpha::None},
    {"s09i3p02", ReadResult::Decoded, 9, 9, Alpha::None},
    {"s09n3p02", ReadResult::Decoded, 9, 9, Alpha::None},
    {"s32i3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"s32n3p04", ReadResult::Decoded, 32, 32, Alpha::None},
    {"s33i3p04", ReadResult::Decoded, 33, 33, Alpha::None},
    {"s33n3p04", ReadResult::Decoded, 33, 33, Alpha::None},
    {"s34i3p04", ReadResult::Decoded, 34, 34, Alpha::None},
    {"s34n3p04", ReadResult::Decoded, 34, 34, Alpha::None},
    {"s35i3p04", ReadResult::Decoded, 35, 35, Alpha::None},
    {"s35n3p04", ReadResult::Decoded, 35, 35, Alpha::None},
    {"s36i3p04", ReadResult::Decoded, 36, 36, Alpha::None},
    {"s36n3p04", ReadResult::Decoded, 36, 36, Alpha::None},
    {"s37i3p04", ReadResult::Decoded, 37, 37, Alpha::None},
    {"s37n3p04", ReadResult::Decoded, 37, 37, Alpha::None},
    {"s38i3p04", ReadResult::Decoded, 38, 38, Alpha::None},
    {"s38n3p04", ReadResult::Decoded, 38, 38, Alpha::None},
    {"s39i3p04", ReadResult::Decoded, 39, 39, Alpha::None},
    {"s39n3p04", ReadResult::Decoded, 39, 39, Alpha::None},
    {"s40i3p04", ReadResult::Decoded, 40, 40, Alpha::None},
    {"s40n3p04", ReadResult::Decoded, 40, 40, Alpha::None},
    {"tbbn0g04", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbbn2c16", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbbn3p08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbgn2c16", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbgn3p08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbrn2c08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbwn0g16", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbwn3p08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tbyn3p08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tm3n3p02", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"tp0n0g08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"tp0n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"tp0n3p08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"tp1n3p08", ReadResult::Decoded, 32, 32, Alpha::Transparent},
    {"xc1n0g08", ReadResult::BadHeader, 0, 0, Alpha::None}, // colour type 1
    {"xc9n2c08", ReadResult::BadHeader, 0, 0, Alpha::None}, // colour type 9
    {"xcrn0g04", ReadResult::NotPng, 0, 0,
     Alpha::None}, // a carriage return added before every line feed
    {"xcsn0g01", ReadResult::DecodedPartly, 32, 32,
     Alpha::None}, // IDAT with a wrong CRC: the image data is damaged
    {"xd0n2c08", ReadResult::BadHeader, 0, 0, Alpha::None}, // bit depth 0
    {"xd3n2c08", ReadResult::BadHeader, 0, 0, Alpha::None}, // bit depth 3
    {"xd9n2c08", ReadResult::BadHeader, 0, 0, Alpha::None}, // bit depth 99
    {"xdtn0g01", ReadResult::BadHeader, 0, 0, Alpha::None}, // no IDAT chunk at all
    {"xhdn0g08", ReadResult::BadHeader, 0, 0, Alpha::None}, // IHDR with a wrong CRC
    {"xlfn0g04", ReadResult::NotPng, 0, 0, Alpha::None}, // every carriage return made a line feed
    {"xs1n0g01", ReadResult::NotPng, 0, 0, Alpha::None}, // signature byte 1 has its top bit cleared
    {"xs2n0g01", ReadResult::NotPng, 0, 0, Alpha::None}, // signature byte 2 is a Q
    {"xs4n0g01", ReadResult::NotPng, 0, 0, Alpha::None}, // signature byte 4 in lower case
    {"xs7n0g01", ReadResult::NotPng, 0, 0, Alpha::None}, // signature byte 7 is a space, not Ctrl+Z
    {"z00n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"z03n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"z06n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
    {"z09n2c08", ReadResult::Decoded, 32, 32, Alpha::None},
};

// The colour type that the name gives, or -1 for a name outside the naming scheme.
int ColourTypeOf(const std::string& name) {
  if (name.size() != 8 || (name[3] != 'n' && name[3] != 'i')) return -1;
  return name[4] >= '0' && name[4] <= '6' ? name[4] - '0' : -1;
}

class PngSuiteRead : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(PngSuiteRead, ResultAndImage) {
  const SuiteFile& f = GetParam();
  Image image;
  const ReadResult result = ReadSuiteFile(f.name, image);
  ASSERT_EQ(result, f.result) << Describe(result);
  ASSERT_EQ(image.Width(), f.width);
  ASSERT_EQ(image.Height(), f.height);
  if (!Succeeded(result)) return;
  EXPECT_EQ(image.BitsPerPixel(), f.alpha == Alpha::None ? 24 : 32);
  // Grey pictures (colour types 0 and 4) stay grey in every pixel; a tRNS picture has pixels
  // that are fully transparent and, for grey and RGB, only the levels 0 and 255.
  const int colourType = ColourTypeOf(f.name);
  int transparent = 0;
  bool onlyWholeAlpha = true;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t* p = image.Row(y) + x * (image.BitsPerPixel() / 8);
      if (colourType == 0 || colourType == 4) {
        ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "(" << x << ", " << y << ")";
      }
      if (image.BitsPerPixel() == 32) {
        transparent += p[3] == 0;
        onlyWholeAlpha = onlyWholeAlpha && (p[3] == 0 || p[3] == 255);
      }
    }
  if (f.alpha == Alpha::Transparent) {
    EXPECT_GT(transparent, 0);
    if (colourType != 3) {
      EXPECT_TRUE(onlyWholeAlpha);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, PngSuiteRead, ::testing::ValuesIn(SuiteFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The table and the folder hold the same files.
TEST(PngSuite, TableListsEveryFileOfTheFolder) {
  std::set<std::string> inFolder, inTable;
  for (const auto& entry : fs::directory_iterator(SuiteFolder()))
    if (entry.path().extension() == ".png") inFolder.insert(entry.path().stem().string());
  for (const SuiteFile& f : SuiteFiles)
    EXPECT_TRUE(inTable.insert(f.name).second) << "twice in the table: " << f.name;
  EXPECT_EQ(inTable, inFolder);
  // Every broken file is refused or reported damaged.
  for (const SuiteFile& f : SuiteFiles)
    if (f.name[0] == 'x') {
      EXPECT_NE(f.result, ReadResult::Decoded) << f.name;
    }
}

// Same size, layout and bytes in every row.
::testing::AssertionResult SameImage(const Image& a, const Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel())
    return ::testing::AssertionFailure()
           << a.Width() << " x " << a.Height() << " x " << a.BitsPerPixel() << " against "
           << b.Width() << " x " << b.Height() << " x " << b.BitsPerPixel();
  const std::size_t rowBytes = std::size_t(a.Width()) * std::size_t(a.BitsPerPixel() / 8);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), rowBytes) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

// Every Adam7 file of the set (basi*, s01i* to s40i*) against the same picture stored without
// interlacing.
TEST(PngSuite, InterlacedFilesDecodeEqualToTheirTwins) {
  int twins = 0;
  for (const SuiteFile& f : SuiteFiles) {
    const std::string name = f.name;
    if (name[3] != 'i' || (name.rfind("bas", 0) != 0 && name[0] != 's')) continue;
    std::string twin = name;
    twin[3] = 'n';
    SCOPED_TRACE(name + " against " + twin);
    Image interlaced, plain;
    ASSERT_EQ(ReadSuiteFile(name, interlaced), ReadResult::Decoded);
    ASSERT_EQ(ReadSuiteFile(twin, plain), ReadResult::Decoded);
    EXPECT_TRUE(SameImage(interlaced, plain));
    ++twins;
  }
  EXPECT_EQ(twins, 15 + 18); // every colour type and depth, and every size from 1 to 40
}

// Files that store one picture with other ancillary chunks (background, histogram, suggested
// palettes, time, texts), other IDAT splits or other zlib levels: the reader applies none of
// those chunks, so each decodes exactly to the first file of its group.
TEST(PngSuite, AncillaryChunksAndSplitsLeaveThePictureAlone) {
  const std::vector<std::vector<const char*>> groups = {
      {"basn0g08", "ps1n0g08", "ps2n0g08"},
      {"basn0g16", "oi1n0g16", "oi2n0g16", "oi4n0g16", "oi9n0g16"},
      {"basn2c16", "oi1n2c16", "oi2n2c16", "oi4n2c16", "oi9n2c16", "pp0n2c16", "ps1n2c16",
       "ps2n2c16"},
      {"basn3p08", "ch2n3p08"},
      {"basn4a08", "bgai4a08"},
      {"basn6a08", "bgan6a08"},
      {"cm0n0g04", "cm7n0g04", "cm9n0g04"},
      {"ct0n0g04", "ct1n0g04", "ctzn0g04"},
      {"z00n2c08", "z03n2c08", "z06n2c08", "z09n2c08"},
  };
  for (const auto& group : groups) {
    Image first;
    ASSERT_EQ(ReadSuiteFile(group[0], first), ReadResult::Decoded) << group[0];
    for (std::size_t k = 1; k < group.size(); ++k) {
      SCOPED_TRACE(std::string(group[k]) + " against " + group[0]);
      Image other;
      ASSERT_EQ(ReadSuiteFile(group[k], other), ReadResult::Decoded);
      EXPECT_TRUE(SameImage(other, first));
    }
  }
}

} // namespace
} // namespace vodu::frames
