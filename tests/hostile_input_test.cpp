// Hostile frame files: one table of inputs a user's folder might hold, each with the result
// the reader must give and what the source image holds afterwards. Every input is read from
// memory that ends right at an unreadable page, and every decode starts over an image that a
// good frame left in the slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "frames/png_reader.h"
#include "tests/support/png_fixture.h"

namespace vodu::frames {
namespace {

using platform::Image;
using testing::Bytes;
using testing::ChunkSpan;
using testing::PngPicture;

// What the slot holds after the decode.
enum class Holds {
  Nothing,       // empty: width and height 0
  Picture,       // the whole picture: every pixel equals the reference
  RowsThenZeros, // the header's size; rows from the top equal the reference, then all zero
  Checked,       // the header's size; the case's own check says which pixels
};

struct HostileCase {
  HostileCase(std::string name_, Bytes bytes_, ReadResult result_, Holds holds_ = Holds::Nothing,
              int width_ = 0, int height_ = 0, int bitsPerPixel_ = 0,
              const Image* reference_ = nullptr)
      : name(std::move(name_)), bytes(std::move(bytes_)), result(result_), holds(holds_),
        width(width_), height(height_), bitsPerPixel(bitsPerPixel_), reference(reference_) {}

  std::string name;
  Bytes bytes;
  ReadResult result;
  Holds holds = Holds::Nothing;
  int width = 0, height = 0, bitsPerPixel = 0;
  const Image* reference = nullptr; // for Picture and RowsThenZeros
  std::function<void(const Image&)> check;
  // RowsThenZeros: the fault lies before the last row, so fewer rows than the height decode.
  bool endsEarly = false;
  // Resident memory that the decode may add while the image is held, in MiB (0: not measured).
  long maxGrowthMiB = 0;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Signature() { return Bytes(testing::PngSignature.begin(), testing::PngSignature.end()); }

Bytes Compress(const Bytes& raw) {
  Bytes stream(compressBound(uLong(raw.size())));
  uLongf size = uLongf(stream.size());
  EXPECT_EQ(compress2(stream.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
  stream.resize(size);
  return stream;
}

// A PNG made of the given IHDR, one IDAT holding stream, and IEND.
Bytes PngOf(const Bytes& ihdrData, const Bytes& stream) {
  return Concat({Signature(), testing::MakeChunk("IHDR", ihdrData),
                 testing::MakeChunk("IDAT", stream), testing::MakeChunk("IEND", {})});
}

Bytes ReplaceChunk(const Bytes& png, const ChunkSpan& chunk, const Bytes& replacement) {
  return testing::InsertAt(testing::RemoveChunk(png, chunk), chunk.offset, replacement);
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

Image DecodeOrFail(const Bytes& png) {
  Image image;
  EXPECT_EQ(ReadPng(png, image), ReadResult::Decoded);
  return image;
}

bool SameRow(const Image& a, const Image& b, int y) {
  return std::equal(a.Row(y), a.Row(y) + a.Pitch(), b.Row(y));
}

bool ZeroRow(const Image& a, int y) {
  return std::all_of(a.Row(y), a.Row(y) + a.Pitch(), [](std::uint8_t v) { return v == 0; });
}

// The inputs below are built from these.
struct Sources {
  // 64 x 64 noise in RGB with gAMA and tEXt in front of the image data: the picture hardly
  // compresses, so libpng's 8 KiB chunks make two IDATs.
  Bytes rgb;
  Image rgbImage;
  // 6 x 5, 4-bit palette of 16 entries.
  PngPicture palettePicture;
  Bytes palette;
  Image paletteImage;

  Sources() {
    PngPicture picture = testing::NoisePicture(64, 64, 2, 8, 21);
    picture.gamma = 1 / 2.2;
    picture.texts = {{"Comment", "a hostile test"}};
    rgb = testing::EncodePng(picture);
    rgbImage = DecodeOrFail(rgb);
    palettePicture = testing::NoisePicture(6, 5, 3, 4, 22, 16);
    palette = testing::EncodePng(palettePicture);
    paletteImage = DecodeOrFail(palette);
  }
};

std::vector<HostileCase> HostileCases(const Sources& s) {
  std::vector<HostileCase> cases;
  auto refused = [&](std::string name, Bytes bytes, ReadResult result) {
    cases.push_back({std::move(name), std::move(bytes), result});
  };
  auto whole = [&](std::string name, Bytes bytes, const Image& reference) {
    cases.push_back({std::move(name), std::move(bytes), ReadResult::Decoded, Holds::Picture,
                     reference.Width(), reference.Height(), reference.BitsPerPixel(), &reference});
  };
  auto partly = [&](std::string name, Bytes bytes, const Image& reference, bool endsEarly) {
    HostileCase c{std::move(name),          std::move(bytes),  ReadResult::DecodedPartly,
                  Holds::RowsThenZeros,     reference.Width(), reference.Height(),
                  reference.BitsPerPixel(), &reference};
    c.endsEarly = endsEarly;
    cases.push_back(std::move(c));
  };

  // ---- Not PNG at all ----
  refused("empty", {}, ReadResult::NotPng);
  const std::string text = "frame-0000.png is not a picture\n";
  refused("text", Bytes(text.begin(), text.end()), ReadResult::NotPng);
  refused("JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                         0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9},
          ReadResult::NotPng);
  refused("signature cut short", testing::CutAt(s.rgb, 7), ReadResult::NotPng);

  // ---- Cut at every chunk boundary and inside the image data ----
  const std::vector<ChunkSpan> chunks = testing::ListChunks(s.rgb);
  std::vector<ChunkSpan> idats;
  for (const ChunkSpan& c : chunks)
    if (c.type == "IDAT") idats.push_back(c);
  EXPECT_GE(idats.size(), 2u);
  EXPECT_EQ(chunks.back().type, "IEND");
  const std::size_t firstIdat = idats.front().offset;
  const std::size_t lastIdatEnd = idats.back().End();
  refused("cut after the signature", testing::CutAt(s.rgb, 8), ReadResult::BadHeader);
  for (const ChunkSpan& c : chunks) {
    const std::string name = "cut after " + c.type + " at " + std::to_string(c.End());
    const Bytes cut = testing::CutAt(s.rgb, c.End());
    if (c.End() <= firstIdat)
      refused(name, cut, ReadResult::BadHeader); // the chunks before the image data are short
    else if (c.End() < lastIdatEnd)
      partly(name, cut, s.rgbImage, true);
    else
      whole(name, cut, s.rgbImage); // IEND is never needed: the rows are all there
  }
  for (std::size_t k = 0; k < idats.size(); ++k) {
    const ChunkSpan& c = idats[k];
    const bool last = k + 1 == idats.size();
    const std::string which = "IDAT " + std::to_string(k + 1);
    const Bytes inLength = testing::CutAt(s.rgb, c.offset + 2);
    if (k == 0)
      refused("cut in the length of " + which, inLength, ReadResult::BadHeader);
    else
      partly("cut in the length of " + which, inLength, s.rgbImage, true);
    partly("cut after the type of " + which, testing::CutAt(s.rgb, c.DataOffset()), s.rgbImage,
           true);
    partly("cut in the middle of " + which, testing::CutAt(s.rgb, c.DataOffset() + c.length / 2),
           s.rgbImage, true);
    // The last IDAT without its last data byte still holds every row but not the whole stream.
    partly("cut before the last data byte of " + which, testing::CutAt(s.rgb, c.CrcOffset() - 1),
           s.rgbImage, !last);
    partly("cut in the CRC of " + which, testing::CutAt(s.rgb, c.CrcOffset() + 2), s.rgbImage,
           !last);
  }

  // ---- CRC errors ----
  Bytes badIhdr = s.rgb;
  testing::CorruptCrc(badIhdr, *testing::FindChunk(s.rgb, "IHDR"));
  refused("bad CRC in IHDR", badIhdr, ReadResult::BadHeader);
  Bytes badPlte = s.palette;
  testing::CorruptCrc(badPlte, *testing::FindChunk(s.palette, "PLTE"));
  refused("bad CRC in PLTE", badPlte, ReadResult::BadHeader);
  for (const char* type : {"gAMA", "tEXt"}) {
    Bytes bad = s.rgb;
    testing::CorruptCrc(bad, *testing::FindChunk(s.rgb, type));
    whole(std::string("bad CRC in ancillary ") + type + " (skipped)", bad, s.rgbImage);
  }

  // ---- Palettes ----
  const ChunkSpan plte = *testing::FindChunk(s.palette, "PLTE");
  refused("PLTE missing", testing::RemoveChunk(s.palette, plte), ReadResult::BadHeader);
  {
    // The same indices (0..15) over a palette of only 4 entries: libpng's palette table has 256
    // entries, the missing ones zero, so those pixels are black; the reader warns and goes on.
    const Bytes four(s.palette.begin() + std::ptrdiff_t(plte.DataOffset()),
                     s.palette.begin() + std::ptrdiff_t(plte.DataOffset() + 12));
    HostileCase c{"palette index beyond the palette",
                  ReplaceChunk(s.palette, plte, testing::MakeChunk("PLTE", four)),
                  ReadResult::Decoded,
                  Holds::Checked,
                  6,
                  5,
                  24};
    const PngPicture* picture = &s.palettePicture;
    c.check = [picture](const Image& image) {
      int beyond = 0;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
          const int index = picture->samples[std::size_t(y * 6 + x)];
          const auto& e = picture->palette[std::size_t(index)];
          const platform::ColourValue expected =
              index < 4 ? platform::ColourValue(e[0] | e[1] << 8 | e[2] << 16) : 0u;
          EXPECT_EQ(image.ReadPixel(x, y), expected) << x << "," << y << " index " << index;
          beyond += index >= 4;
        }
      EXPECT_GT(beyond, 0) << "the picture should use indices past the palette";
    };
    cases.push_back(std::move(c));
  }
  {
    // tRNS with 20 entries for a palette of 16: libpng drops the chunk as invalid, so the image
    // is plain RGB.
    const Bytes alphas(20, 7);
    const ChunkSpan idat = *testing::FindChunk(s.palette, "IDAT");
    whole("tRNS longer than the palette (dropped)",
          testing::InsertAt(s.palette, idat.offset, testing::MakeChunk("tRNS", alphas)),
          s.paletteImage);
  }

  // ---- Headers ----
  const Bytes oneRow = Compress(Bytes{0, 1, 2, 3, 4});
  refused("zero width", PngOf(testing::IhdrData(0, 4, 8, 0), oneRow), ReadResult::BadHeader);
  refused("zero height", PngOf(testing::IhdrData(4, 0, 8, 0), oneRow), ReadResult::BadHeader);
  refused("width 32768", PngOf(testing::IhdrData(32768, 1, 8, 0), oneRow), ReadResult::TooLarge);
  refused("height 32768", PngOf(testing::IhdrData(1, 32768, 8, 2), oneRow), ReadResult::TooLarge);
  refused("width 2^31, beyond any PNG", PngOf(testing::IhdrData(0x80000000u, 1, 8, 0), oneRow),
          ReadResult::BadHeader);
  refused("bit depth 3", PngOf(testing::IhdrData(4, 4, 3, 0), oneRow), ReadResult::BadHeader);
  refused("IEND straight after the signature",
          Concat({Signature(), testing::MakeChunk("IEND", {})}), ReadResult::BadHeader);

  // 32767 x 32767 over a few bytes of data: the image has the header's size (2.9 GiB of
  // 24-bit pixels, 4 GiB of 32-bit), but only the rows that were decoded cost memory.
  for (const bool rgba16 : {false, true}) {
    constexpr std::uint32_t Side = platform::MaxImageSide;
    const std::size_t rowBytes = rgba16 ? 1 + 8 * std::size_t((Side + 7) / 8) : 1 + Side;
    Bytes raw;
    for (int y = 0; y < 2; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), rowBytes - 1, std::uint8_t(0x40 + y));
    }
    Bytes stream = Compress(raw);
    stream.resize(stream.size() - 4); // no Adler-32: the stream stops after the two rows
    HostileCase c{
        rgba16 ? "32767 x 32767 RGBA 16-bit interlaced, 2 rows of data"
               : "32767 x 32767 grey 8-bit, 2 rows of data",
        PngOf(testing::IhdrData(Side, Side, rgba16 ? 16 : 8, rgba16 ? 6 : 0, rgba16), stream),
        ReadResult::DecodedPartly,
        Holds::Checked,
        int(Side),
        int(Side),
        rgba16 ? 32 : 24};
    c.check = [rgba16](const Image& image) {
      // Interlaced, the two rows are pass 1's rows 0 and 8, with every eighth pixel.
      const int secondRow = rgba16 ? 8 : 1;
      EXPECT_EQ(image.ReadPixel(0, 0), 0x404040u);
      EXPECT_EQ(image.ReadPixel(rgba16 ? 32760 : 32766, secondRow), 0x414141u);
      EXPECT_EQ(image.ReadPixel(0, Side - 1), 0u);
      EXPECT_TRUE(ZeroRow(image, Side / 2));
      if (rgba16) {
        EXPECT_EQ(image.Row(0)[4 * 1 + 3], 0) << "not in pass 1: never written";
      }
    };
    c.maxGrowthMiB = 64;
    cases.push_back(std::move(c));
  }

  // The same header over 64 KiB of image data that inflates to 2000 full grey rows (62.5 MiB):
  // the memory follows the rows decoded, 3 bytes a pixel once grey is RGB (187.5 MiB), so up to
  // about 3000 times the file (deflate's ratio is about 1000 to 1), never past the header's size.
  {
    constexpr std::uint32_t Side = platform::MaxImageSide;
    constexpr int Rows = 2000;
    Bytes raw;
    raw.reserve(std::size_t(Rows) * (Side + 1));
    for (int y = 0; y < Rows; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), Side, std::uint8_t(0x20));
    }
    Bytes stream = Compress(raw);
    stream.resize(stream.size() - 4);
    HostileCase c{"32767 x 32767 grey 8-bit, 2000 rows from 64 KiB of data",
                  PngOf(testing::IhdrData(Side, Side, 8, 0), stream),
                  ReadResult::DecodedPartly,
                  Holds::Checked,
                  int(Side),
                  int(Side),
                  24};
    EXPECT_LT(c.bytes.size(), 70000u);
    c.check = [](const Image& image) {
      EXPECT_EQ(image.ReadPixel(Side - 1, Rows - 1), 0x202020u);
      EXPECT_TRUE(ZeroRow(image, Rows));
    };
    c.maxGrowthMiB = 188 + 8;
    cases.push_back(std::move(c));
  }

  // A zlib stream that inflates to 4 MiB of rows under a 4 x 4 grey header that needs 20
  // bytes: the decoder inflates what the rows need and stops.
  {
    Bytes raw;
    for (int k = 0; k < (4 << 20) / 5; ++k)
      raw.insert(raw.end(), {0, 0x40, 0x40, 0x40, 0x40});
    HostileCase c{"zlib stream inflating to 4 MiB under a 4 x 4 header",
                  PngOf(testing::IhdrData(4, 4, 8, 0), Compress(raw)),
                  ReadResult::Decoded,
                  Holds::Checked,
                  4,
                  4,
                  24};
    EXPECT_LT(c.bytes.size(), 8000u) << "a compressed bomb, not 4 MiB of file";
    c.check = [](const Image& image) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(image.ReadPixel(x, y), 0x404040u);
    };
    c.maxGrowthMiB = 2;
    cases.push_back(std::move(c));
  }
  return cases;
}

// Whether the pixels of the case's image can be had at all, as Image::Create asks for them.
bool CanReserve(const HostileCase& c) {
  void* pixels = std::calloc(
      std::size_t(c.width) * std::size_t(c.height) * std::size_t(c.bitsPerPixel / 8), 1);
  std::free(pixels);
  return pixels != nullptr;
}

void ExpectOutcome(const HostileCase& c) {
  Image image;
  ASSERT_TRUE(image.Create(3, 3, 32)); // the previous frame, released by every decode
  const testing::GuardedBytes guarded(c.bytes);
  const long before = ResidentBytes();
  const ReadResult result = ReadPng(guarded.View(), image);
  const long growth = ResidentBytes() - before;
  if (result == ReadResult::NoMemory && c.holds != Holds::Nothing && !CanReserve(c)) {
    // This machine cannot reserve the header's picture at all (little memory and swap, strict
    // overcommit): refusing it is then the right outcome.
    EXPECT_TRUE(image.Empty());
    std::printf("[ memory ] %s: no room for the image here, refused\n", c.name.c_str());
    return;
  }
  EXPECT_EQ(result, c.result) << Describe(result);
  EXPECT_EQ(DecodePng(guarded.View(), image), Succeeded(c.result));
  if (c.holds == Holds::Nothing) {
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    return;
  }
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), c.height);
  ASSERT_EQ(image.BitsPerPixel(), c.bitsPerPixel);
  if (c.maxGrowthMiB > 0) {
    const double mib = double(growth) / (1 << 20);
    std::printf("[ memory ] %s: resident +%.1f MiB for a %.0f MiB image\n", c.name.c_str(), mib,
                double(image.ByteSize()) / (1 << 20));
    EXPECT_LT(growth, c.maxGrowthMiB << 20);
  }
  switch (c.holds) {
  case Holds::Nothing: break;
  case Holds::Picture:
    for (int y = 0; y < c.height; ++y)
      ASSERT_TRUE(SameRow(image, *c.reference, y)) << y;
    break;
  case Holds::RowsThenZeros: {
    int rows = 0;
    while (rows < c.height && SameRow(image, *c.reference, rows))
      ++rows;
    for (int y = rows + 1; y < c.height; ++y)
      ASSERT_TRUE(ZeroRow(image, y)) << y;
    if (c.endsEarly) {
      EXPECT_LT(rows, c.height);
    }
    break;
  }
  case Holds::Checked: c.check(image); break;
  }
}

TEST(HostileInput, EveryCaseEndsAsExpected) {
  const Sources sources;
  for (const HostileCase& c : HostileCases(sources)) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(c);
  }
}

} // namespace
} // namespace vodu::frames
