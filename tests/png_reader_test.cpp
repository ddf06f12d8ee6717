// PNG reading: every colour type, bit depth, interlacing and tRNS against a model of the
// conversions, hand-worked edge values, and what damaged, foreign or unreadable input leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "frames/png_reader.h"
#include "platform/files.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/png_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

using platform::Image;
using testing::Bytes;
using testing::PngPicture;

// Channels are plain ints, so computed values go in without narrowing and a failed comparison
// prints numbers instead of characters. The defaulted equality also supplies the != used on
// interlaced pixels.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it in failure messages.
// It has to stay in the same namespace as Rgba to be found.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// The 8-bit value a stored sample stands for: small samples widened by repeating their bits,
// 16-bit samples cut to their high byte.
int To8(int sample, int bitDepth) {
  // The factors are 255 / (2^depth - 1), which equals repeating the bits: a 4-bit 5 is 0101,
  // doubled to 01010101 = 85 = 5 * 17. The default branch stands for 16 bits, where 0x12FF becomes
  // 0x12 without rounding.
  switch (bitDepth) {
  case 1: return sample * 255;
  case 2: return sample * 85;
  case 4: return sample * 17;
  case 8: return sample;
  default: return sample >> 8;
  }
}

// A tRNS chunk counts by being present, even if no pixel matches it. ExpectPicture derives the
// expected 32 or 24 bits per pixel from this.
bool HasAlpha(const PngPicture& p) {
  return p.colourType == 4 || p.colourType == 6 || p.transparent.has_value();
}

// What the pixel at (x, y) of picture must decode to; alpha 255 for images without alpha.
Rgba ModelPixel(const PngPicture& p, int x, int y) {
  const int n = testing::SamplesPerPixel(p.colourType);
  // Samples are held unpacked, one 16-bit element each whatever the bit depth, row after row. In a
  // 13 pixel wide RGB picture, pixel (2, 1) starts at element (1 * 13 + 2) * 3 = 45.
  const std::uint16_t* s = p.samples.data() + (std::size_t(y) * p.width + x) * n;
  const int d = p.bitDepth;
  const auto& t = p.transparent;
  switch (p.colourType) {
  case 0: {
    const int grey = To8(s[0], d);
    // The key is compared with the sample as stored, before To8. With the key 0x1200, a sample of
    // 0x12FF gives the same grey 0x12 but stays opaque.
    return {grey, grey, grey, t && s[0] == (*t)[0] ? 0 : 255};
  }
  case 2: {
    // All three channels have to equal the key; a pixel that matches in two of them stays opaque.
    const bool clear = t && s[0] == (*t)[0] && s[1] == (*t)[1] && s[2] == (*t)[2];
    return {To8(s[0], d), To8(s[1], d), To8(s[2], d), clear ? 0 : 255};
  }
  case 3: {
    // For palette images the transparent list holds one alpha per palette index instead of a
    // colour key. Indexes past its end are opaque, and palette entries are already 8 bits wide, so
    // To8 is not applied.
    const auto& entry = p.palette[s[0]];
    return {entry[0], entry[1], entry[2], t && s[0] < t->size() ? int((*t)[s[0]]) : 255};
  }
  case 4: return {To8(s[0], d), To8(s[0], d), To8(s[0], d), To8(s[1], d)};
  default: return {To8(s[0], d), To8(s[1], d), To8(s[2], d), To8(s[3], d)};
  }
}

// Rows store blue, green, red and, at 32 bits, alpha, so the bytes are picked in reverse. A 24-bit
// image has no alpha byte and reports 255, which lets it be compared with ModelPixel directly.
Rgba DecodedPixel(const Image& image, int x, int y) {
  const int bytes = image.BitsPerPixel() / 8;
  const std::uint8_t* p = image.Row(y) + std::size_t(x) * bytes;
  return {p[2], p[1], p[0], bytes == 4 ? p[3] : 255};
}

// The size and depth are asserted before the loop, because DecodedPixel computes addresses from
// them. A fatal failure here returns from this helper only; the calling test carries on, already
// marked as failed.
void ExpectPicture(const PngPicture& picture, const Image& image) {
  ASSERT_EQ(image.Width(), picture.width);
  ASSERT_EQ(image.Height(), picture.height);
  ASSERT_EQ(image.BitsPerPixel(), HasAlpha(picture) ? 32 : 24);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      ASSERT_EQ(DecodedPixel(image, x, y), ModelPixel(picture, x, y)) << "at " << x << "," << y;
}

ReadResult Decode(std::span<const std::uint8_t> png, Image& image) {
  // This object has to live until ReadPng returns, since the reader works through a view of it.
  const testing::GuardedBytes guarded(png);
  return ReadPng(guarded.View(), image);
}

// ---- Colour type x bit depth x interlace x tRNS ----

struct Form {
  int colourType;
  int bitDepth;
  bool interlaced;
  bool transparent;
};

// Types 4 and 6 carry their own alpha, and PNG does not allow tRNS with them. That leaves 15 type
// and depth pairs, each flat and interlaced (30), plus the 11 pairs of types 0, 2 and 3 again with
// tRNS (22): 52 forms.
std::vector<Form> AllForms() {
  const std::vector<std::pair<int, std::vector<int>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<Form> forms;
  for (const auto& [type, list] : depths)
    for (int depth : list)
      for (bool interlaced : {false, true})
        for (bool transparent : {false, true})
          if (!transparent || type == 0 || type == 2 || type == 3)
            forms.push_back({type, depth, interlaced, transparent});
  return forms;
}

// A 13 x 11 noise picture (odd sides leave Adam7 passes and packed rows partly filled). With
// tRNS, pixel 0 is the transparent one; pixel 1 (and for RGB pixel 2) differs from it only a
// little: in the low byte of a 16-bit sample, or in one channel.
PngPicture FormPicture(const Form& f) {
  // At 8 bits the palette is smaller than the 256 values an index can take; below that it is full,
  // such as 16 entries at 4 bits. AllForms has no 16-bit palette form, so 65536 never reaches the
  // palette branch.
  const int paletteSize = f.bitDepth == 8 ? 100 : 1 << f.bitDepth;
  // The number built from type and depth is distinct for each pair (RGB at 16 bits gives 216) and
  // leaves out interlacing and tRNS.
  PngPicture p = testing::NoisePicture(13, 11, f.colourType, f.bitDepth,
                                       std::uint32_t(f.colourType * 100 + f.bitDepth), paletteSize);
  p.interlaced = f.interlaced;
  if (!f.transparent) return p;
  auto& s = p.samples;
  const int n = testing::SamplesPerPixel(f.colourType);
  // The largest sample the depth can hold, used to wrap changed samples back into range: at 8 bits
  // 255 + 1 becomes 0, at 1 bit 1 + 1 becomes 0.
  const std::uint16_t mask = std::uint16_t((1u << f.bitDepth) - 1);
  if (f.colourType == 3) {
    // Pixel 0 gets the last palette index, the one the alpha list below does not cover, so at
    // least one pixel depends on missing entries being opaque.
    s[0] = std::uint16_t(paletteSize - 1);
    std::vector<std::uint16_t> alpha;
    for (int k = 0; k + 1 < paletteSize; ++k)
      alpha.push_back(std::uint16_t((k * 97 + 13) % 256));
    p.transparent = alpha; // one entry short of the palette
    return p;
  }
  // Taking the key from pixel 0 guarantees a match whatever the noise holds. The samples are
  // copied first, because pixels 1 and 2 are then overwritten from the same place.
  p.transparent = std::vector<std::uint16_t>(s.begin(), s.begin() + n);
  for (int c = 0; c < n; ++c)
    s[n + c] = s[c];
  // Only the last channel of pixel 1 changes. At 16 bits flipping the lowest bit leaves the 8-bit
  // colour identical, so a reader that compared after cutting to 8 bits would wrongly clear this
  // pixel.
  s[n + n - 1] = std::uint16_t(f.bitDepth == 16 ? s[n - 1] ^ 0x0001 : (s[n - 1] + 1) & mask);
  if (f.colourType == 2) {
    for (int c = 0; c < n; ++c)
      s[2 * n + c] = s[c];
    // Pixel 2 keeps the key's red and blue and changes green alone, which catches a comparison
    // that skips the middle channel. At 16 bits both bytes of green change; at 8 bits the mask
    // leaves an increase of 1.
    s[2 * n + 1] = std::uint16_t((s[1] + 0x0101) & mask);
  }
  return p;
}

class EveryForm : public ::testing::TestWithParam<Form> {};

TEST_P(EveryForm, DecodesToTheModel) {
  const PngPicture picture = FormPicture(GetParam());
  const Bytes png = testing::EncodePng(picture);
  ASSERT_FALSE(png.empty());
  Image image;
  ASSERT_EQ(Decode(png, image), ReadResult::Decoded);
  ExpectPicture(picture, image);
  // Palette forms are left out because their pixel 0 uses the index without an alpha entry and is
  // opaque.
  if (GetParam().transparent && GetParam().colourType != 3) {
    EXPECT_EQ(DecodedPixel(image, 0, 0).a, 0);
    EXPECT_EQ(DecodedPixel(image, 1, 0).a, 255); // near, but not equal as stored
  }

  // The same samples stored without Adam7 have to give an identical buffer. The byte sizes are
  // asserted first so that memcmp cannot run past the shorter one, and the comparison covers whole
  // buffers, including anything stored beyond the pixels of a row.
  if (picture.interlaced) {
    PngPicture flat = picture;
    flat.interlaced = false;
    Image flatImage;
    ASSERT_EQ(Decode(testing::EncodePng(flat), flatImage), ReadResult::Decoded);
    ASSERT_EQ(flatImage.ByteSize(), image.ByteSize());
    EXPECT_EQ(std::memcmp(flatImage.Pixels(), image.Pixels(), image.ByteSize()), 0);
  }
}

// GoogleTest requires unique parameter names made of letters, digits and underscores. A 4-bit
// interlaced palette form with tRNS becomes Type3Depth4Adam7Trns.
std::string FormName(const ::testing::TestParamInfo<Form>& info) {
  const Form& f = info.param;
  return "Type" + std::to_string(f.colourType) + "Depth" + std::to_string(f.bitDepth) +
         (f.interlaced ? "Adam7" : "Flat") + (f.transparent ? "Trns" : "");
}

INSTANTIATE_TEST_SUITE_P(Png, EveryForm, ::testing::ValuesIn(AllForms()), FormName);

// ---- Hand-worked values ----

struct EdgeCase {
  const char* name;
  PngPicture picture;
  std::vector<Rgba> pixels; // row by row
  int bitsPerPixel;
};

// Builds a picture from a flat list of samples: six RGB samples give a width of 2. The width has
// to be computed before the samples are moved away. The height stays at the default of PngPicture,
// and HandWorkedValues checks width times height against the listed pixels.
PngPicture Row(int colourType, int bitDepth, std::vector<std::uint16_t> samples) {
  PngPicture p;
  p.colourType = colourType;
  p.bitDepth = bitDepth;
  p.width = int(samples.size()) / testing::SamplesPerPixel(colourType);
  p.samples = std::move(samples);
  return p;
}

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases;
  // These samples tell cutting from rounding: 0x12FF is 4863, and 4863 / 257 rounds to 0x13, while
  // the high byte is 0x12. Likewise 0x01FF would round to 2 but has to give 1.
  cases.push_back({"16-bit grey keeps the high byte",
                   Row(0, 16, {0x12FF, 0x01FF}),
                   {{0x12, 0x12, 0x12, 255}, {1, 1, 1, 255}},
                   24});
  cases.push_back({"16-bit RGB keeps the high byte",
                   Row(2, 16, {0xABCD, 0x01FF, 0xFF00}),
                   {{0xAB, 0x01, 0xFF, 255}},
                   24});
  cases.push_back({"1-bit grey", Row(0, 1, {1, 0}), {{255, 255, 255, 255}, {0, 0, 0, 255}}, 24});
  cases.push_back({"2-bit grey",
                   Row(0, 2, {2, 1, 3}),
                   {{170, 170, 170, 255}, {85, 85, 85, 255}, {255, 255, 255, 255}},
                   24});
  cases.push_back(
      {"4-bit grey", Row(0, 4, {5, 15}), {{85, 85, 85, 255}, {255, 255, 255, 255}}, 24});

  PngPicture grey = Row(0, 8, {7, 8, 7});
  grey.transparent = std::vector<std::uint16_t>{7};
  cases.push_back({"8-bit grey with tRNS", grey, {{7, 7, 7, 0}, {8, 8, 8, 255}, {7, 7, 7, 0}}, 32});

  // Both samples end up as grey 0x12, so only a comparison made on the stored 16 bits can give
  // them different alphas.
  PngPicture deep = Row(0, 16, {0x1200, 0x12FF});
  deep.transparent = std::vector<std::uint16_t>{0x1200};
  cases.push_back({"16-bit tRNS compares the stored sample",
                   deep,
                   {{0x12, 0x12, 0x12, 0}, {0x12, 0x12, 0x12, 255}},
                   32});

  PngPicture rgb = Row(2, 8, {10, 20, 30, 10, 20, 31});
  rgb.transparent = std::vector<std::uint16_t>{10, 20, 30};
  cases.push_back({"RGB with tRNS", rgb, {{10, 20, 30, 0}, {10, 20, 31, 255}}, 32});

  PngPicture palette = Row(3, 2, {0, 1, 2, 3});
  // Four colours but only two alphas: indexes 0 and 1 take 0 and 128, and indexes 2 and 3 fall
  // back to 255.
  palette.palette = {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}, {{250, 251, 252}}};
  palette.transparent = std::vector<std::uint16_t>{0, 128};
  cases.push_back({"palette tRNS shorter than the palette",
                   palette,
                   {{1, 2, 3, 0}, {4, 5, 6, 128}, {7, 8, 9, 255}, {250, 251, 252, 255}},
                   32});

  // A reader that applied the gamma would alter 10, 20, 30. Neither chunk adds alpha, so the
  // result also stays at 24 bits.
  PngPicture gamma = Row(2, 8, {10, 20, 30});
  gamma.gamma = 1 / 2.2;
  gamma.texts = {{"Software", "a paint program 1.0"}};
  cases.push_back({"gAMA and tEXt change nothing", gamma, {{10, 20, 30, 255}}, 24});

  // The first pixel is fully transparent yet keeps its grey of 200; multiplying colour by alpha
  // would turn it into 0.
  PngPicture greyAlpha = Row(4, 8, {200, 0, 17, 255});
  cases.push_back({"grey with alpha is stored straight",
                   greyAlpha,
                   {{200, 200, 200, 0}, {17, 17, 17, 255}},
                   32});
  return cases;
}

TEST(PngReader, HandWorkedValues) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    const Bytes png = testing::EncodePng(c.picture);
    ASSERT_FALSE(png.empty());
    Image image;
    ASSERT_EQ(Decode(png, image), ReadResult::Decoded);
    ASSERT_EQ(image.BitsPerPixel(), c.bitsPerPixel);
    // Without this check the loop could index past the image, or leave decoded pixels uncompared.
    ASSERT_EQ(std::size_t(image.Width()) * image.Height(), c.pixels.size());
    for (int k = 0; k < int(c.pixels.size()); ++k)
      EXPECT_EQ(DecodedPixel(image, k % image.Width(), k / image.Width()), c.pixels[k]) << k;
  }
}

// ---- Input refused before any row: the slot ends up empty ----

void FillSlot(Image& image) {
  // Leaves a recognisable old picture in the slot: byte 5 of row 1 is the green of pixel (1, 1) at
  // 4 bytes a pixel. Tests then tell an emptied slot from one left alone by looking for the 42.
  ASSERT_TRUE(image.Create(3, 2, 32));
  image.Row(1)[5] = 42;
}

Bytes SmallPng() { return testing::EncodePng(testing::NoisePicture(5, 4, 2, 8)); }

// good with its IHDR replaced by one holding data.
Bytes WithHeader(const Bytes& good, const Bytes& data) {
  // The new IHDR goes in at the old one's offset, because PNG requires it to be the first chunk
  // after the signature. The other chunks stay as they were, so the image data still belongs to
  // the original size.
  const auto ihdr = *testing::FindChunk(good, "IHDR");
  return testing::InsertAt(testing::RemoveChunk(good, ihdr), ihdr.offset,
                           testing::MakeChunk("IHDR", data));
}

struct RefusedCase {
  const char* name;
  Bytes bytes;
  ReadResult result;
};

std::vector<RefusedCase> RefusedCases() {
  using testing::CutAt;
  using testing::IhdrData;
  const Bytes good = SmallPng();
  const auto idat = *testing::FindChunk(good, "IDAT");
  const std::string text = "frame 2 is still being rendered\n";
  // The first 8 bytes decide between NotPng and the rest: 7 signature bytes are NotPng, all 8 with
  // nothing after them are BadHeader. A cut at 20 falls inside IHDR, after the signature, length,
  // type and width. The capital first letter of QUUX marks a critical chunk, which a decoder may
  // not skip. Sides above the limit have to give TooLarge, even where libpng's own default limit
  // of 1000000 is passed.
  std::vector<RefusedCase> cases = {
      {"no bytes", {}, ReadResult::NotPng},
      {"text", Bytes(text.begin(), text.end()), ReadResult::NotPng},
      {"JPEG",
       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
        0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9},
       ReadResult::NotPng},
      {"Windows bitmap", {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, ReadResult::NotPng},
      {"seven signature bytes", CutAt(good, 7), ReadResult::NotPng},
      {"signature alone", CutAt(good, 8), ReadResult::BadHeader},
      {"cut inside IHDR", CutAt(good, 20), ReadResult::BadHeader},
      {"cut before the image data", CutAt(good, idat.offset), ReadResult::BadHeader},
      {"RGB at 4 bits", WithHeader(good, IhdrData(5, 4, 4, 2)), ReadResult::BadHeader},
      {"width 0", WithHeader(good, IhdrData(0, 4, 8, 2)), ReadResult::BadHeader},
      {"unknown critical chunk",
       testing::InsertAt(good, idat.offset, testing::MakeChunk("QUUX", Bytes{1, 2})),
       ReadResult::BadHeader},
      {"width 32768", WithHeader(good, IhdrData(32768, 4, 8, 2)), ReadResult::TooLarge},
      {"height 32768", WithHeader(good, IhdrData(5, 32768, 8, 2)), ReadResult::TooLarge},
      {"width 1000001", WithHeader(good, IhdrData(1000001, 1, 1, 0)), ReadResult::TooLarge},
      {"width 2^31 - 1", WithHeader(good, IhdrData(0x7FFFFFFF, 1, 8, 6)), ReadResult::TooLarge},
  };
  Bytes flipped = good;
  flipped[2] = 'n';
  cases.push_back({"signature with a changed byte", flipped, ReadResult::NotPng});
  Bytes badCrc = good;
  testing::CorruptCrc(badCrc, *testing::FindChunk(good, "IHDR"));
  cases.push_back({"IHDR with a wrong CRC", badCrc, ReadResult::BadHeader});

  // The span found in the intact file also fits its copy, since corrupting a CRC moves nothing. A
  // damaged PLTE refuses the image, unlike a damaged tEXt, which AncillaryChunksAreSkipped expects
  // to be passed over.
  const Bytes palette = testing::EncodePng(testing::NoisePicture(5, 4, 3, 4));
  const auto plte = *testing::FindChunk(palette, "PLTE");
  cases.push_back(
      {"palette image without PLTE", testing::RemoveChunk(palette, plte), ReadResult::BadHeader});
  Bytes badPlte = palette;
  testing::CorruptCrc(badPlte, plte);
  cases.push_back({"PLTE with a wrong CRC", badPlte, ReadResult::BadHeader});
  return cases;
}

// A caller's limit on the sides refuses from the header alone. The image data below holds 5 x 4
// pixels, so a header decoded any further would give DecodedPartly, not TooLarge.
TEST(PngReader, SidesBeyondTheCallersLimitAreRefusedFromTheHeader) {
  struct Case {
    std::uint32_t width, height;
    int maxSide;
    ReadResult result;
  };
  const Bytes good = SmallPng();
  // The limit is inclusive: a width of 5 passes at 5 and is refused at 4. Either side can exceed
  // it, and a negative limit refuses the picture too. A limit of 40000 does not raise the reader's
  // own bound, so 32767 is accepted and 32768 is not.
  for (const Case& c :
       {Case{2048, 4, 2047, ReadResult::TooLarge}, Case{5, 2048, 2047, ReadResult::TooLarge},
        Case{2047, 4, 2047, ReadResult::DecodedPartly}, Case{5, 4, 4, ReadResult::TooLarge},
        Case{5, 4, 5, ReadResult::Decoded}, Case{5, 4, -3, ReadResult::TooLarge},
        Case{32768, 4, 40000, ReadResult::TooLarge},
        Case{32767, 4, 40000, ReadResult::DecodedPartly}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " within " +
                 std::to_string(c.maxSide));
    const Bytes png = c.width == 5 && c.height == 4
                          ? good
                          : WithHeader(good, testing::IhdrData(c.width, c.height, 8, 2));
    const testing::GuardedBytes guarded(png);
    Image image;
    FillSlot(image);
    EXPECT_EQ(ReadPng(guarded.View(), image, c.maxSide), c.result);
    // Only the refusals empty the slot. DecodedPartly leaves an image of the header's size, even
    // though the data covers just a small part of it.
    EXPECT_EQ(image.Empty(), c.result == ReadResult::TooLarge);
  }
}

TEST(PngReader, RefusedInputEmptiesTheSlot) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    Image image;
    FillSlot(image);
    EXPECT_EQ(Decode(c.bytes, image), c.result);
    // The slot is already empty here from the decode above, so this call also shows that a refusal
    // leaves an empty slot empty.
    EXPECT_FALSE(DecodePng(c.bytes, image));
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
  }
}

// ---- Damaged or cut-off image data: the rows before the fault are kept ----

bool IsBlack(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 255; }

// The number of rows from the top that equal the model; every row below them must be untouched.
int DecodedRowsBeforeTheFault(const PngPicture& picture, const Image& image) {
  // Counts matching rows up to the first that differs. The untouched check below needs a 24-bit
  // image: there a zeroed pixel reads as alpha 255, as IsBlack expects, while at 32 bits it would
  // read as alpha 0.
  int rows = 0;
  while (rows < picture.height) {
    bool same = true;
    for (int x = 0; x < picture.width; ++x)
      same = same && DecodedPixel(image, x, rows) == ModelPixel(picture, x, rows);
    if (!same) break;
    ++rows;
  }
  // Starts one below the first differing row, because that row may be partly written when the
  // fault strikes. If all rows matched, the loop does not run.
  for (int y = rows + 1; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      EXPECT_TRUE(IsBlack(DecodedPixel(image, x, y))) << "at " << x << "," << y;
  return rows;
}

// Bytes of image data (IDAT contents) within the first size bytes of png.
std::size_t ImageDataWithin(const Bytes& png, std::size_t size) {
  std::size_t total = 0;
  // A chunk that straddles the cut counts only up to it: data at offset 41 with length 100 and a
  // size of 91 adds 50. The offset test comes first because the subtraction is unsigned and would
  // wrap for a chunk beyond the cut.
  for (const auto& chunk : testing::ListChunks(png))
    if (chunk.type == "IDAT" && chunk.DataOffset() < size)
      total += std::min(chunk.length, size - chunk.DataOffset());
  return total;
}

// Noise hardly compresses, so nearly every row whose data arrived is kept: all but the last
// piece that libpng asked for (1 KiB) and the row in progress.
void ExpectRowsOfTheDataThatArrived(int rows, int rowBytes, std::size_t data) {
  // Each row takes one filter byte plus its pixels. For 64 RGB pixels that is 193 bytes, so 8000
  // bytes of data require (rows + 1) * 193 + 1088 >= 8000, meaning at least 35 rows.
  EXPECT_GE(std::size_t(rows + 1) * (1 + rowBytes) + 1024 + 64, data) << rows << " rows";
}

TEST(PngReader, CutInTheLastIdatKeepsTheRowsBefore) {
  const PngPicture picture = testing::NoisePicture(64, 64, 2, 8, 7);
  const Bytes png = testing::EncodePng(picture);
  std::vector<testing::ChunkSpan> idats;
  for (const auto& chunk : testing::ListChunks(png))
    if (chunk.type == "IDAT") idats.push_back(chunk);
  ASSERT_GE(idats.size(), 2u); // noise does not compress, and libpng writes 8 KiB chunks
  // The cut falls halfway through the last chunk's data, so the IDAT chunks before it are complete
  // and the missing part can only affect the end of the picture.
  const std::size_t cutAt = idats.back().DataOffset() + idats.back().length / 2;
  const Bytes cut = testing::CutAt(png, cutAt);

  Image image;
  EXPECT_EQ(Decode(cut, image), ReadResult::DecodedPartly);
  ASSERT_EQ(image.Width(), 64);
  ASSERT_EQ(image.Height(), 64);
  ASSERT_EQ(image.BitsPerPixel(), 24);
  const int rows = DecodedRowsBeforeTheFault(picture, image);
  EXPECT_LT(rows, 64);
  ExpectRowsOfTheDataThatArrived(rows, 64 * 3, ImageDataWithin(png, cutAt));
  // A partly decoded picture counts as a success for the bool form as well.
  EXPECT_TRUE(DecodePng(cut, image));
}

TEST(PngReader, CutInterlacedImageKeepsTheFinishedPasses) {
  PngPicture picture = testing::NoisePicture(64, 64, 6, 8, 9);
  picture.interlaced = true;
  // Element 3 and each fourth one after it is an alpha. Setting its lowest bit rules out alpha 0
  // in the picture, so a pixel that is zero in all channels can only be one that was not decoded.
  for (std::size_t k = 3; k < picture.samples.size(); k += 4)
    picture.samples[k] |= 1;
  const Bytes png = testing::EncodePng(picture);
  const auto idat = *testing::FindChunk(png, "IDAT");
  Image image;
  // Pass 1 covers 8 x 8 pixels and needs just 8 * (1 + 32) = 264 bytes before compression, so it
  // is complete well before a cut a third of the way into a chunk of several KiB.
  ASSERT_EQ(Decode(testing::CutAt(png, idat.DataOffset() + idat.length / 3), image),
            ReadResult::DecodedPartly);
  ASSERT_EQ(image.BitsPerPixel(), 32);
  // Pass 1 holds (0, 0), the last pass the odd rows: one done, the other never reached. Every
  // other pixel is either decoded or still zero (alpha 0, which no pixel of the picture has).
  EXPECT_EQ(DecodedPixel(image, 0, 0), ModelPixel(picture, 0, 0));
  EXPECT_EQ(DecodedPixel(image, 1, 1), (Rgba{0, 0, 0, 0}));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgba c = DecodedPixel(image, x, y);
      if (c != Rgba{0, 0, 0, 0}) {
        EXPECT_EQ(c, ModelPixel(picture, x, y)) << x << "," << y;
      }
    }
}

TEST(PngReader, DamagedImageDataStillSucceeds) {
  const PngPicture picture = testing::NoisePicture(64, 64, 2, 8, 11);
  const Bytes png = testing::EncodePng(picture);

  Bytes badStream = png; // an invalid zlib header, CRC made right so that inflate sees it
  const auto idat = *testing::FindChunk(png, "IDAT");
  badStream[idat.DataOffset()] = 0x00;
  // Must follow the change of the byte: with the old CRC the chunk itself would be rejected, and
  // the zlib header would not be what fails.
  testing::RecomputeCrc(badStream, idat);
  Image image;
  EXPECT_EQ(Decode(badStream, image), ReadResult::DecodedPartly);
  ASSERT_EQ(image.Width(), 64);
  EXPECT_EQ(DecodedRowsBeforeTheFault(picture, image), 0);

  Bytes badCrc = png; // a CRC error in the first IDAT ends the decode at that chunk's end
  testing::CorruptCrc(badCrc, idat);
  EXPECT_EQ(Decode(badCrc, image), ReadResult::DecodedPartly);
  ASSERT_EQ(image.Height(), 64);
  const int rows = DecodedRowsBeforeTheFault(picture, image);
  // An 8 KiB chunk holds about 42 rows of 193 bytes. The lower bound leaves room for the last
  // piece being dropped, and the upper one shows that later chunks were not used.
  EXPECT_GT(rows, 20);
  EXPECT_LT(rows, 64);
}

// A header claiming the largest picture a slot can describe over a few rows of data: the image
// has the header's size, but only the decoded rows cost memory.
TEST(PngReader, HugeHeaderOverLittleDataCostsOnlyTheDecodedRows) {
  constexpr std::uint32_t Side = platform::MaxImageSide;
  Bytes raw;
  for (int y = 0; y < 3; ++y) {
    raw.push_back(0); // filter None
    raw.insert(raw.end(), Side, std::uint8_t(40 + y));
  }
  Bytes stream(compressBound(uLong(raw.size())));
  // compress2 reads this as the buffer's capacity and overwrites it with the compressed length,
  // which is why the stream is resized afterwards.
  uLongf streamSize = uLongf(stream.size());
  ASSERT_EQ(compress2(stream.data(), &streamSize, raw.data(), uLong(raw.size()), 9), Z_OK);
  stream.resize(streamSize);
  Bytes png(testing::PngSignature.begin(), testing::PngSignature.end());
  // The file is put together from single chunks, so the header can claim 32767 x 32767 while the
  // data holds three rows. Encoding a real picture of that size would need over a billion samples.
  for (const Bytes& chunk : {testing::MakeChunk("IHDR", testing::IhdrData(Side, Side, 8, 0)),
                             testing::MakeChunk("IDAT", stream), testing::MakeChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());

  auto residentBytes = [] {
    std::ifstream statm("/proc/self/statm");
    // The second field of statm is the resident size in pages, so it is multiplied by the page
    // size to give bytes.
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
  };
  Image image;
  const long before = residentBytes();
  ASSERT_EQ(Decode(png, image), ReadResult::DecodedPartly);
  // Measured before the checks below read any pixels, so that their own page accesses do not count
  // towards the decoder's growth.
  const long growth = residentBytes() - before;
  ASSERT_EQ(image.Width(), int(Side));
  ASSERT_EQ(image.Height(), int(Side));
  // Row 2 was filled with 40 + 2 = 42 = 0x2A, and grey repeats it in all three channels. Row 3 is
  // the first one without data and has to read as zero.
  EXPECT_EQ(image.ReadPixel(Side - 1, 2), 0x2A2A2Au);
  EXPECT_EQ(image.ReadPixel(0, 3), 0u);
  // At 24 bits the whole image would take about 3 GiB, so 64 MiB can only hold if the untouched
  // rows are never written, not even to clear them.
  EXPECT_LT(growth, 64l << 20) << "of a " << (image.ByteSize() >> 20) << " MiB image";
}

// ---- Chunks that do not matter to the picture ----

TEST(PngReader, AncillaryChunksAreSkipped) {
  const PngPicture picture = testing::NoisePicture(6, 5, 2, 8, 3);
  const Bytes png = testing::EncodePng(picture);
  const std::size_t idatAt = testing::FindChunk(png, "IDAT")->offset;
  Bytes note = testing::MakeChunk("tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  Bytes badNote = note;
  // The chunk stands alone, so its span starts at offset 0. Its 22 bytes minus 12 for length, type
  // and CRC leave the 10 data bytes.
  testing::CorruptCrc(badNote, testing::ChunkSpan{"tEXt", 0, note.size() - 12});
  Bytes bigNote{'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  bigNote.resize(9 << 20, 'x'); // beyond libpng's usual 8 MB per chunk
  Bytes srgb = testing::MakeChunk("sRGB", Bytes{0});
  const auto iend = *testing::FindChunk(png, "IEND");

  // Each variant has to give Decoded and the unchanged picture. The small first letter of quUx
  // marks an ancillary chunk, so being unknown is no error, in contrast to QUUX. A missing IEND is
  // accepted too: by then all rows have arrived.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"tEXt with a wrong CRC", testing::InsertAt(png, idatAt, badNote)},
      {"unknown ancillary chunk", testing::InsertAt(png, idatAt, testing::MakeChunk("quUx", note))},
      {"9 MiB tEXt", testing::InsertAt(png, idatAt, testing::MakeChunk("tEXt", bigNote))},
      {"sRGB", testing::InsertAt(png, idatAt, srgb)},
      {"no IEND", testing::RemoveChunk(png, iend)},
      {"bytes after IEND", testing::InsertAt(png, png.size(), note)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Image image;
    ASSERT_EQ(Decode(bytes, image), ReadResult::Decoded);
    ExpectPicture(picture, image);
  }
}

// Text chunks that inflate to 7.5 MB each from a few KiB: kept, they would cost over a GiB.
TEST(PngReader, MetadataIsNeitherKeptNorInflated) {
  const Bytes png = testing::EncodePng(testing::NoisePicture(6, 5, 2, 8, 3));
  const Bytes text(7'500'000, 'x');
  Bytes zipped(compressBound(uLong(text.size())));
  uLongf zippedSize = uLongf(zipped.size());
  ASSERT_EQ(compress2(zipped.data(), &zippedSize, text.data(), uLong(text.size()), 9), Z_OK);
  Bytes data{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}; // keyword, compression method 0
  // The buffer was sized for the worst case, so only the first zippedSize bytes are real data.
  data.insert(data.end(), zipped.begin(), zipped.begin() + zippedSize);
  const Bytes chunk = testing::MakeChunk("zTXt", data);
  Bytes chunks;
  for (int k = 0; k < 150; ++k)
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  const Bytes bloated = testing::InsertAt(png, testing::FindChunk(png, "IDAT")->offset, chunks);

  auto peakResident = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the shift to bytes. It is a high-water mark, so memory
    // the decoder releases before returning still shows.
    return long(usage.ru_maxrss) << 10;
  };
  // Taken after the 150 chunks are built, so the memory for the input is already part of the
  // starting value.
  const long before = peakResident();
  Image image;
  EXPECT_EQ(Decode(bloated, image), ReadResult::Decoded);
  // Room for about 35 of the 150 inflated texts, so keeping them all would overshoot clearly while
  // ordinary decoding stays far below.
  EXPECT_LT(peakResident() - before, 256l << 20);
}

// ---- Frames read from files ----

class FrameFile : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
  // folder path. Each test gets its own fixture object and with it its own folder.
  void SetUp() override { ASSERT_FALSE(folder_.Path().empty()); }

  std::string PathOf(const std::string& name) const { return folder_ / name; }
  // A failed write returns from this helper only; the test goes on and is reported as failed.
  void Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    ASSERT_TRUE(testing::WriteFileBytes(PathOf(name), bytes));
  }

  testing::TempFolder folder_;
};

TEST_F(FrameFile, LoadsThePictureFromTheFile) {
  const PngPicture picture = testing::NoisePicture(7, 3, 6, 16, 5);
  Write("frame-0000.png", testing::EncodePng(picture));
  Image image;
  EXPECT_EQ(ReadFrame(PathOf("frame-0000.png"), image).result, ReadResult::Decoded);
  ExpectPicture(picture, image);
  EXPECT_TRUE(LoadFrame(PathOf("frame-0000.png"), image));
}

// Each refusal carries the system's reason; a pipe is refused without blocking.
TEST_F(FrameFile, UnreadableFileLeavesTheSlotAsItWas) {
  std::filesystem::create_directory(PathOf("frame-0003.png"));
  ASSERT_EQ(::mkfifo(PathOf("frame-0004.png").c_str(), 0600), 0);
  Write("frame-0009.png", SmallPng());
  // The link points to a regular file, so using it as a folder in the path makes the lookup fail
  // with ENOTDIR.
  std::filesystem::create_symlink(PathOf("frame-0009.png"), PathOf("frame-0005.png.d"));
  const std::pair<const char*, int> cases[] = {
      {"frame-0002.png", ENOENT},
      {"frame-0003.png", EISDIR},
      {"frame-0004.png", platform::NotRegularFile},
      {"frame-0005.png.d/frame-0005.png", ENOTDIR},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    Image image;
    FillSlot(image);
    // Comparing the address later shows that the buffer itself was kept, not replaced by another
    // of the same size. This differs from readable content that is no PNG, which empties the slot.
    const std::uint8_t* pixels = image.Pixels();
    const FrameRead read = ReadFrame(PathOf(name), image);
    EXPECT_EQ(read.result, ReadResult::Unreadable);
    EXPECT_EQ(read.error, error);
    EXPECT_FALSE(LoadFrame(PathOf(name), image));
    EXPECT_EQ(image.Pixels(), pixels);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Row(1)[5], 42);
  }
}

// A file its reader may not open: as root in CI the read runs in a child dropped to nobody.
TEST_F(FrameFile, APermissionRefusalCarriesItsReason) {
  Write("frame-0002.png", SmallPng());
  ASSERT_EQ(::chmod(PathOf("frame-0002.png").c_str(), 0), 0);
  // The child needs search permission on the folder. Without it, EACCES would come from the folder
  // and say nothing about the file.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  // An assertion that failed in the child would not reach the parent's test result, so the outcome
  // travels back as text and is compared here.
  const std::string outcome = testing::RunInChild(true, [&]() -> std::string {
    Image image;
    if (!image.Create(3, 2, 32)) return "no image";
    const FrameRead read = ReadFrame(PathOf("frame-0002.png"), image);
    return read.result == ReadResult::Unreadable && read.error == EACCES && image.Width() == 3
               ? "kept"
               : "not Unreadable with EACCES and the slot kept";
  });
  EXPECT_EQ(outcome, "kept");
}

// The file is read only as far as the decoder needs: a small PNG at the front of a sparse file
// of 1 TiB, far beyond what the machine could hold, decodes like the PNG alone.
TEST_F(FrameFile, AFileFarLargerThanMemoryCostsOnlyItsImage) {
  const PngPicture picture = testing::NoisePicture(10, 10, 6, 8, 21);
  Write("frame-0000.png", testing::EncodePng(picture));
  // Extending with truncate adds a hole that reads as zeros and takes no disk blocks. The decode
  // has to stop at the end of the PNG, since reading on would go through 2^40 bytes.
  ASSERT_EQ(::truncate(PathOf("frame-0000.png").c_str(), off_t(1) << 40), 0);
  Image image;
  const FrameRead read = ReadFrame(PathOf("frame-0000.png"), image);
  EXPECT_EQ(read.result, ReadResult::Decoded);
  ExpectPicture(picture, image);
}

// The file path and the memory path are one decoder: every input of the fuzz corpus gives the
// same result, header size and pixels from its file as from its bytes.
TEST_F(FrameFile, EveryCorpusInputReadsFromItsFileAsFromMemory) {
  const std::vector<std::filesystem::path> inputs = testing::FuzzCorpusInputs();
  // With no inputs the loop below would pass without checking anything.
  ASSERT_GT(inputs.size(), 100u) << "the fuzz corpus is missing";
  for (const std::filesystem::path& input : inputs) {
    const Bytes bytes = testing::ReadFileBytes(input.string());
    SCOPED_TRACE(input.filename().string());
    Write("frame-0000.png", bytes);
    Image fromFile, fromMemory;
    const FrameRead read = ReadFrame(PathOf("frame-0000.png"), fromFile);
    ASSERT_EQ(read.result, Decode(bytes, fromMemory));
    ASSERT_EQ(fromFile.Width(), fromMemory.Width());
    ASSERT_EQ(fromFile.Height(), fromMemory.Height());
    ASSERT_EQ(fromFile.BitsPerPixel(), fromMemory.BitsPerPixel());
    // The header size in FrameRead is compared only for successful reads; a refused input has no
    // image size to match it against.
    if (Succeeded(read.result)) {
      EXPECT_EQ(read.width, fromFile.Width());
      EXPECT_EQ(read.height, fromFile.Height());
    }
    // Only the bytes that hold pixels are compared, leaving out anything a row may store after
    // them. A refused input has height 0, so the loop does not run.
    const std::size_t rowBytes = std::size_t(fromFile.Width()) * (fromFile.BitsPerPixel() / 8);
    for (int y = 0; y < fromFile.Height(); ++y)
      ASSERT_EQ(std::memcmp(fromFile.Row(y), fromMemory.Row(y), rowBytes), 0) << "row " << y;
  }
}

TEST_F(FrameFile, TextOrJpegInAFrameFileEmptiesTheSlot) {
  const std::string text = "not a picture\n";
  // Unlike the unreadable paths, these files open and read normally; it is the content that is
  // refused, so the old picture must go.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06};
  for (const Bytes& content : {Bytes(text.begin(), text.end()), jpeg}) {
    Write("frame-0002.png", content);
    Image image;
    FillSlot(image);
    EXPECT_EQ(ReadFrame(PathOf("frame-0002.png"), image).result, ReadResult::NotPng);
    EXPECT_TRUE(image.Empty());
  }
}

// Linux has no sharing lock that keeps a file from being read while another program writes it:
// the part written so far reads as a PNG that is cut off.
TEST_F(FrameFile, FileStillBeingWrittenReadsAsCutOff) {
  const PngPicture picture = testing::NoisePicture(64, 64, 2, 8, 13);
  const Bytes png = testing::EncodePng(picture);
  // The descriptor stays open across both reads, so the first one sees a file that its writer has
  // not finished.
  const int fd = ::open(PathOf("frame-0002.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::size_t half = png.size() / 2;
  ASSERT_EQ(::write(fd, png.data(), half), ssize_t(half));

  Image image;
  EXPECT_EQ(ReadFrame(PathOf("frame-0002.png"), image).result, ReadResult::DecodedPartly);
  EXPECT_EQ(image.Width(), 64);
  EXPECT_EQ(image.Height(), 64);
  // The chunk list comes from the complete PNG, and half marks how much of it is on disk, so the
  // expected rows follow from the image data actually written.
  ExpectRowsOfTheDataThatArrived(DecodedRowsBeforeTheFault(picture, image), 64 * 3,
                                 ImageDataWithin(png, half));

  // Writing continues at the descriptor's current offset and completes the same file. The second
  // read then has to replace the partial picture in the slot with the whole one.
  ASSERT_EQ(::write(fd, png.data() + half, png.size() - half), ssize_t(png.size() - half));
  EXPECT_EQ(ReadFrame(PathOf("frame-0002.png"), image).result, ReadResult::Decoded);
  ExpectPicture(picture, image);
  ::close(fd);
}

TEST(PngReader, DescribesEveryResult) {
  const std::vector<std::pair<ReadResult, std::string>> phrases = {
      {ReadResult::Decoded, "decoded"},
      {ReadResult::DecodedPartly, "damaged image data"},
      {ReadResult::Unreadable, "cannot be read"},
      {ReadResult::NotPng, "not a PNG file"},
      {ReadResult::BadHeader, "damaged PNG header"},
      {ReadResult::TooLarge, "image too large"},
      {ReadResult::NoMemory, "out of memory"},
  };
  for (const auto& [result, phrase] : phrases) {
    EXPECT_EQ(Describe(result), phrase);
    // Partly decoded pictures count as success, so a caller that must have the full picture has to
    // compare with Decoded itself.
    EXPECT_EQ(Succeeded(result),
              result == ReadResult::Decoded || result == ReadResult::DecodedPartly);
  }
}

} // namespace
} // namespace vodu::frames
