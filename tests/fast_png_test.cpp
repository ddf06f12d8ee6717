// The fast PNG encoder: its row filters against the plain definitions, its zlib bands as one
// stream, and its files decoded by libpng and by an independent decoder to exactly the pixels
// that the default writer's file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "frames/deflate_bands.h"
#include "frames/fast_png_encoder.h"
#include "frames/png_filters.h"
#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "mosaic/renderer.h"
#include "tests/support/png_chunks.h"
#include "tests/support/shade_fixture.h"
#include "tests/support/synthetic_frames.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::Image;

struct MemorySink final : platform::ByteSink {
  Bytes bytes;
  std::size_t failAfter = SIZE_MAX; // a write that would pass this many bytes fails
  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (bytes.size() + size > failAfter) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

using PixelFn = void (*)(int x, int y, std::uint8_t* bgra);

void Flat(int, int, std::uint8_t* p) { p[0] = 40, p[1] = 180, p[2] = 220, p[3] = 255; }
void Gradient(int x, int y, std::uint8_t* p) {
  p[0] = std::uint8_t(x * 3), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x + 2 * y);
  p[3] = 255;
}
// Every byte of every channel, alpha included, so no channel can stand in for another.
void Noise(int x, int y, std::uint8_t* p) {
  const std::uint32_t h = Hash(std::uint32_t(x), std::uint32_t(y), 7);
  std::memcpy(p, &h, 4);
}
// Only the extremes: the residuals and Paeth's distances reach their limits (255, -255, 510).
void Extremes(int x, int y, std::uint8_t* p) {
  const std::uint32_t h = Hash(std::uint32_t(x), std::uint32_t(y), 11);
  for (int k = 0; k < 4; ++k)
    p[k] = (h >> k & 1) != 0 ? 255 : 0;
}

Image MakeImage(int width, int height, PixelFn pixel) {
  Image image;
  EXPECT_TRUE(image.Create(width, height, 32));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixel(x, y, image.Row(y) + 4 * x);
  return image;
}

// A real mosaic: photographic-like frame of width x height pixels, rendered into bricks.
Image PhotographicMosaic(int width, int height) {
  static const mosaic::ShadeTable shades = testing::TemplateShades();
  mosaic::Renderer renderer(shades);
  Image brick;
  EXPECT_EQ(renderer.RenderFrame(testing::PhotographicFrame(width, height, 3), brick),
            mosaic::RenderResult::Rendered);
  return brick;
}

// ---------------------------------------------------------------------------------------------
// Row filters: every vector kernel gives the reference's bytes.

TEST(RowFilterKernels, TheBuildRunsTheVectorKernelsThisProcessorHas) {
#if defined(__x86_64__)
  EXPECT_TRUE(FilterKernelAvailable(FilterKernel::Sse2));
  EXPECT_EQ(FilterKernelAvailable(FilterKernel::Avx2), bool(__builtin_cpu_supports("avx2")));
#endif
  EXPECT_TRUE(FilterKernelAvailable(BestFilterKernel()));
}

// Reference residuals of one byte, straight from the PNG format's definitions.
int PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

TEST(RowFilterKernels, ReferenceMatchesTheFormatsDefinitions) {
  const Image image = MakeImage(9, 2, Noise);
  for (RowFilter filter :
       {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
    Bytes out(FilteredRowBytes(9));
    FilterRow(FilterKernel::Reference, image.Row(1), image.Row(0), 9, filter, out.data());
    ASSERT_EQ(out[0], std::uint8_t(filter));
    for (int i = 0; i < 36; ++i) {
      const int x = image.Row(1)[i], b = image.Row(0)[i];
      const int a = i >= 4 ? image.Row(1)[i - 4] : 0, c = i >= 4 ? image.Row(0)[i - 4] : 0;
      const int predicted[] = {0, a, b, (a + b) / 2, PaethOf(a, b, c)};
      const int channel = i % 4, to = (channel == 0 || channel == 2 ? 2 - channel : channel);
      EXPECT_EQ(out[1 + (i - channel) + to], std::uint8_t(x - predicted[int(filter)]))
          << "filter " << int(filter) << ", byte " << i;
    }
  }
}

struct KernelCase {
  int width;
  PixelFn pixel;
};

class RowFilterKernelTable : public ::testing::TestWithParam<KernelCase> {};

// Widths around the 4- and 8-pixel steps: a body that ends early, a tail of every length.
TEST_P(RowFilterKernelTable, VectorKernelsGiveTheReferencesBytesAndCosts) {
  const KernelCase c = GetParam();
  const Image image = MakeImage(c.width, 3, c.pixel);
  for (FilterKernel kernel : {FilterKernel::Sse2, FilterKernel::Avx2}) {
    SCOPED_TRACE(kernel == FilterKernel::Sse2 ? "SSE2" : "AVX2");
    for (int y = 0; y < 3; ++y) {
      const std::uint8_t* above = y == 0 ? nullptr : image.Row(y - 1);
      for (RowFilter filter :
           {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
        // One byte past the row is kept to see that nothing writes beyond it.
        Bytes expected(FilteredRowBytes(c.width) + 1, 0xA5), got(expected);
        FilterRow(FilterKernel::Reference, image.Row(y), above, c.width, filter, expected.data());
        FilterRow(kernel, image.Row(y), above, c.width, filter, got.data());
        EXPECT_EQ(got, expected) << "row " << y << ", filter " << int(filter);
      }
      const FilterCosts reference =
          RowFilterCosts(FilterKernel::Reference, image.Row(y), above, c.width);
      const FilterCosts vector = RowFilterCosts(kernel, image.Row(y), above, c.width);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(vector.of[k], reference.of[k]) << "row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, RowFilterKernelTable,
                         ::testing::Values(KernelCase{1, Noise}, KernelCase{2, Noise},
                                           KernelCase{4, Noise}, KernelCase{5, Noise},
                                           KernelCase{6, Extremes}, KernelCase{8, Noise},
                                           KernelCase{9, Extremes}, KernelCase{12, Noise},
                                           KernelCase{13, Noise}, KernelCase{16, Extremes},
                                           KernelCase{17, Noise}, KernelCase{31, Noise},
                                           KernelCase{33, Extremes}, KernelCase{100, Gradient},
                                           KernelCase{257, Extremes}));

struct CostCase {
  const char* name;
  PixelFn pixel; // over 32 x 2 pixels; the costs are those of the second row
  RowFilter cheapest;
};

class RowFilterCostTable : public ::testing::TestWithParam<CostCase> {};

TEST_P(RowFilterCostTable, CheapestFilterFollowsTheSmallestResiduals) {
  const CostCase c = GetParam();
  const Image image = MakeImage(32, 2, c.pixel);
  for (FilterKernel kernel : {FilterKernel::Reference, BestFilterKernel()})
    EXPECT_EQ(CheapestFilter(RowFilterCosts(kernel, image.Row(1), image.Row(0), 32)), c.cheapest);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowFilterCostTable,
    ::testing::Values(
        // One colour under a random row: only the left neighbour predicts it.
        CostCase{"FlatUnderNoise",
                 [](int x, int y, std::uint8_t* p) {
                   std::memset(p, y == 1 ? 90 : int(Hash(std::uint32_t(x), 0, 3) & 0xFF), 4);
                 },
                 RowFilter::Sub},
        // A random row repeated: Up and Paeth both predict it exactly; Up comes first.
        CostCase{"RepeatedNoise",
                 [](int x, int, std::uint8_t* p) {
                   std::memset(p, int(Hash(std::uint32_t(x), 0, 3) & 0xFF), 4);
                 },
                 RowFilter::Up},
        // Left half a repeated random row, right half a flat colour under another: Up predicts
        // only the left, Sub only the right, Paeth both.
        CostCase{"RepeatThenFlat",
                 [](int x, int y, std::uint8_t* p) {
                   const int random = int(Hash(std::uint32_t(x), 0, 3) & 0xFF);
                   std::memset(p, x < 16 ? random : y == 0 ? 20 : 200, 4);
                 },
                 RowFilter::Paeth}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowFilterCosts, TiesGoToTheEarlierCandidate) {
  FilterCosts costs;
  EXPECT_EQ(CheapestFilter(costs), RowFilter::Sub);
  costs.of[0] = 5, costs.of[1] = 6, costs.of[2] = 4, costs.of[3] = 4;
  EXPECT_EQ(CheapestFilter(costs), RowFilter::Average);
}

// Costs in candidate order: Sub, Up, Average, Paeth.
TEST(RowFilterCosts, UpHoldsUnlessAnotherIsFarCheaper) {
  struct Case {
    std::uint64_t sub, up, average, paeth;
    int percent;
    RowFilter chosen;
  };
  for (const Case c : {Case{40, 100, 60, 45, 50, RowFilter::Sub},    // under half of Up's
                       Case{40, 100, 60, 45, 30, RowFilter::Up},     // none under 30 %
                       Case{60, 100, 49, 20, 50, RowFilter::Paeth},  // the cheapest of those under
                       Case{10, 100, 10, 10, 50, RowFilter::Sub},    // a tie: the earlier
                       Case{50, 100, 50, 50, 50, RowFilter::Up},     // at the bar is not under it
                       Case{0, 0, 0, 0, 50, RowFilter::Up},          // a row equal to the one above
                       Case{100, 100, 100, 100, 100, RowFilter::Up}, // 100 %: a tie goes to Up
                       Case{99, 100, 100, 100, 100, RowFilter::Sub},
                       Case{0, 100, 0, 0, 0, RowFilter::Up},       // 0 %: always Up
                       Case{0, 100, 0, 0, 250, RowFilter::Sub}}) { // clamped to 100
    FilterCosts costs;
    costs.of[0] = c.sub, costs.of[1] = c.up, costs.of[2] = c.average, costs.of[3] = c.paeth;
    EXPECT_EQ(UpUnlessFarCheaper(costs, c.percent), c.chosen)
        << c.sub << " " << c.up << " " << c.average << " " << c.paeth << " at " << c.percent;
  }
}

// ---------------------------------------------------------------------------------------------
// zlib bands: laid end to end they are one valid stream.

// Bytes with matches far apart: a 20 KiB random block, repeated with a few bytes changed.
Bytes Repetitive(std::size_t size) {
  std::mt19937 random(5);
  Bytes block(20 * 1024);
  for (auto& b : block)
    b = std::uint8_t(random());
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = block[i % block.size()];
  for (std::size_t i = 0; i < size; i += 997)
    data[i] = std::uint8_t(random());
  return data;
}

// The whole stream from bands of data split evenly into count parts.
Bytes StreamInBands(const Bytes& data, int count, int level, bool withDictionaries) {
  const auto header = ZlibHeader(level);
  Bytes stream(header.begin(), header.end());
  std::uint32_t adler = 1;
  for (int k = 0; k < count; ++k) {
    const std::size_t first = data.size() * std::size_t(k) / std::size_t(count);
    const std::size_t end = data.size() * std::size_t(k + 1) / std::size_t(count);
    const std::span<const std::uint8_t> band(data.data() + first, end - first);
    const std::span<const std::uint8_t> before =
        withDictionaries ? std::span<const std::uint8_t>(data.data(), first)
                         : std::span<const std::uint8_t>();
    EXPECT_TRUE(DeflateBand(before, band, k == count - 1, level, stream));
    adler = k == 0 ? Adler32(1, band) : CombineAdler32(adler, Adler32(1, band), band.size());
  }
  const auto trailer = ZlibTrailer(adler);
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  return stream;
}

TEST(DeflateBands, OneToSixtyFourBandsMakeOneStreamWithTheRightAdler) {
  const Bytes data = Repetitive(300 * 1024);
  const auto wholeAdler = std::uint32_t(adler32(1, data.data(), uInt(data.size())));
  for (int count = 1; count <= 64; ++count) {
    for (int level : {1, 6}) {
      const Bytes stream = StreamInBands(data, count, level, true);
      // The header is what zlib itself would write, and the trailer zlib's own Adler-32.
      ASSERT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
      const std::uint32_t stored = std::uint32_t(stream[stream.size() - 4]) << 24 |
                                   std::uint32_t(stream[stream.size() - 3]) << 16 |
                                   std::uint32_t(stream[stream.size() - 2]) << 8 |
                                   stream[stream.size() - 1];
      EXPECT_EQ(stored, wholeAdler) << count << " bands";
      Bytes inflated;
      ASSERT_TRUE(testing::InflateZlib(stream, data.size() + 1, inflated))
          << count << " bands at level " << level;
      EXPECT_TRUE(inflated == data) << count << " bands at level " << level;
    }
  }
}

TEST(DeflateBands, EachBandReachesBackIntoTheOneBefore) {
  // Bands of 10 KiB over a 20 KiB repeat: nearly every match lies in an earlier band, so without
  // dictionaries almost nothing compresses.
  const Bytes data = Repetitive(400 * 1024);
  const Bytes primed = StreamInBands(data, 40, 1, true);
  const Bytes cold = StreamInBands(data, 40, 1, false);
  Bytes inflated;
  ASSERT_TRUE(testing::InflateZlib(primed, data.size(), inflated));
  EXPECT_LT(primed.size() * 4, cold.size());
}

TEST(DeflateBands, AdlerCombinesOverLongSecondParts) {
  // Lengths beyond 65521 and beyond 32 bits reduce modulo 65521 inside the combination.
  const Bytes a = Repetitive(70000), b = Repetitive(140000);
  Bytes ab(a);
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(CombineAdler32(Adler32(1, a), Adler32(1, b), b.size()), Adler32(1, ab));
  EXPECT_EQ(Adler32(1, ab), std::uint32_t(adler32(1, ab.data(), uInt(ab.size()))));
  EXPECT_EQ(CombineAdler32(Adler32(1, a), 1, (std::uint64_t(1) << 32) + 65521),
            CombineAdler32(Adler32(1, a), 1, std::uint64_t(1) << 32));
}

// ---------------------------------------------------------------------------------------------
// Whole files: decoded three ways to the same pixels.

// PNG reconstruction of filtered rows (filter byte, then 4 bytes a pixel) into plain rows.
bool Unfilter(const Bytes& filtered, int width, int height, Bytes& pixels) {
  const std::size_t rowBytes = std::size_t(width) * 4;
  if (filtered.size() != (rowBytes + 1) * std::size_t(height)) return false;
  pixels.assign(rowBytes * std::size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = filtered.data() + (rowBytes + 1) * std::size_t(y);
    std::uint8_t* out = pixels.data() + rowBytes * std::size_t(y);
    const std::uint8_t* up = y > 0 ? out - rowBytes : nullptr;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0;
      const int c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (in[0]) {
      case 0: break;
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = PaethOf(a, b, c); break;
      default: return false;
      }
      out[i] = std::uint8_t(in[1 + i] + predicted);
    }
  }
  return true;
}

// The image's pixels as a PNG holds them: red, green, blue, alpha, rows top-down.
Bytes RgbaOf(const Image& image) {
  Bytes rgba;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t* p = image.Row(y) + 4 * x;
      rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
    }
  return rgba;
}

// What the default writer's file decodes to, through libpng.
Bytes DefaultDecoded(const Image& image) {
  const fs::path path =
      fs::temp_directory_path() / ("vodu-fast-png-" + std::to_string(::getpid()) + ".png");
  EXPECT_TRUE(WriteFrame(path.string(), image).Ok());
  Image decoded;
  EXPECT_EQ(ReadFrame(path.string(), decoded).result, ReadResult::Decoded);
  fs::remove(path);
  return RgbaOf(decoded);
}

// Checks that file is a PNG of only IHDR, IDAT and IEND with sound CRCs, an 8-bit RGBA header
// of the image's size, and one zlib stream; returns what the stream inflates to, unfiltered.
Bytes IndependentlyDecoded(const Bytes& file, const Image& image) {
  std::vector<testing::PngChunk> chunks;
  if (!testing::SplitPngChunks(file, chunks)) {
    ADD_FAILURE() << "not a chunk stream";
    return {};
  }
  const std::string types = testing::ChunkTypes(chunks);
  EXPECT_EQ(types.substr(0, 10), "IHDR IDAT ");
  EXPECT_EQ(types.substr(types.size() - 9), "IDAT IEND");
  for (const auto& chunk : chunks) {
    EXPECT_TRUE(chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND") << chunk.type;
    EXPECT_TRUE(chunk.crcMatches) << chunk.type;
  }
  testing::PngHeader header;
  EXPECT_TRUE(testing::ParseIhdr(chunks.front(), header));
  EXPECT_EQ(header.width, std::uint32_t(image.Width()));
  EXPECT_EQ(header.height, std::uint32_t(image.Height()));
  EXPECT_EQ(header.bitDepth, 8);
  EXPECT_EQ(header.colourType, 6);
  EXPECT_EQ(header.compression + header.filter + header.interlace, 0);
  Bytes filtered, pixels;
  EXPECT_TRUE(testing::InflateZlib(testing::JoinIdat(chunks),
                                   FilteredRowBytes(image.Width()) * std::size_t(image.Height()),
                                   filtered));
  EXPECT_TRUE(Unfilter(filtered, image.Width(), image.Height(), pixels));
  return pixels;
}

Bytes LibpngDecoded(const Bytes& file) {
  Image decoded;
  EXPECT_EQ(ReadPng(file, decoded), ReadResult::Decoded);
  EXPECT_EQ(decoded.Layout(), platform::PixelLayout::Bgra32);
  return RgbaOf(decoded);
}

struct ImageCase {
  const char* name;
  int width, height;
  PixelFn pixel; // null: a photographic mosaic of width / 16 x height / 16 frame pixels
};

class FastPngFiles : public ::testing::TestWithParam<ImageCase> {
protected:
  Image MakeCase() const {
    const ImageCase c = GetParam();
    return c.pixel != nullptr ? MakeImage(c.width, c.height, c.pixel)
                              : PhotographicMosaic(c.width / 16, c.height / 16);
  }
};

TEST_P(FastPngFiles, WholeImageDecodesToTheDefaultFilesPixels) {
  const Image image = MakeCase();
  const Bytes expected = DefaultDecoded(image);
  ASSERT_EQ(expected, RgbaOf(image));
  // libdeflate, the brick coder, and the choice between them by the slice's estimate.
  for (int brickPercent : {0, 100, FastPngSettings{}.brickPercent})
    for (FilterChoice choice :
         {FilterChoice::Fixed, FilterChoice::Cheapest, FilterChoice::UpUnlessFarCheaper}) {
      FastPngSettings settings;
      settings.filters = choice;
      settings.brickPercent = brickPercent;
      MemorySink sink;
      ASSERT_TRUE(EncodeFastPng(image, sink, settings));
      EXPECT_TRUE(LibpngDecoded(sink.bytes) == expected) << brickPercent;
      EXPECT_TRUE(IndependentlyDecoded(sink.bytes, image) == expected) << brickPercent;
    }
}

TEST_P(FastPngFiles, BandsDecodeToTheDefaultFilesPixels) {
  const Image image = MakeCase();
  const Bytes expected = RgbaOf(image);
  for (int bands : {1, 2, 3, 5, 16, 64})
    for (bool brickBands : {true, false}) {
      FastPngSettings settings;
      settings.brickBands = brickBands;
      BandedPng png(image, bands, settings);
      EXPECT_EQ(png.Bands(), std::min(bands, image.Height()));
      // Compressed out of order, as several threads would finish them.
      for (int k = png.Bands() - 1; k >= 0; --k)
        ASSERT_TRUE(png.CompressBand(k));
      MemorySink sink;
      for (int k = 0; k < png.Bands(); ++k)
        ASSERT_TRUE(png.WriteBand(k, sink));
      EXPECT_TRUE(LibpngDecoded(sink.bytes) == expected) << bands << " bands " << brickBands;
      EXPECT_TRUE(IndependentlyDecoded(sink.bytes, image) == expected)
          << bands << " bands " << brickBands;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FastPngFiles,
    ::testing::Values(ImageCase{"Flat", 48, 32, Flat}, ImageCase{"Gradient", 67, 45, Gradient},
                      ImageCase{"Noise", 61, 40, Noise}, ImageCase{"Extremes", 33, 20, Extremes},
                      ImageCase{"Photographic", 160, 96, nullptr},
                      ImageCase{"OnePixel", 1, 1, Noise}, ImageCase{"OneColumn", 1, 77, Noise},
                      ImageCase{"OneRow", 301, 1, Gradient},
                      ImageCase{"PartialStep", 13, 9, Extremes},
                      // Rows longer than the 32 KiB window: a band's dictionary is a part row.
                      ImageCase{"LongRows", 9000, 12, Noise}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FastPng, LargeImagesSplitIntoBandsOfBoundedSize) {
  // Filtered bytes 4097 x 768, just over 3 MiB; 4093 x 256, just under 1 MiB; 4097 x 256 just
  // over; the largest image, 131069 x 32767 bytes, just under 4096 MiB.
  EXPECT_EQ(BandedPng::BandsFor(1024, 768), 4);
  EXPECT_EQ(BandedPng::BandsFor(1023, 256), 1);
  EXPECT_EQ(BandedPng::BandsFor(1024, 256), 2);
  EXPECT_EQ(BandedPng::BandsFor(1, 1), 1);
  EXPECT_EQ(BandedPng::BandsFor(32767, 32767), 4096);
}

TEST(FastPng, RefusesWhatItCannotWriteAndStopsOnAFailingSink) {
  MemorySink sink;
  EXPECT_FALSE(EncodeFastPng(Image(), sink));
  Image rgb;
  ASSERT_TRUE(rgb.Create(4, 4, 24));
  EXPECT_FALSE(EncodeFastPng(rgb, sink));
  EXPECT_TRUE(sink.bytes.empty());

  const Image image = MakeImage(300, 200, Noise);
  const auto encodeWhole = [&](MemorySink& out) { return EncodeFastPng(image, out); };
  const auto encodeInBands = [&](MemorySink& out) {
    BandedPng png(image, 4);
    bool ok = true;
    for (int k = 0; k < png.Bands() && ok; ++k)
      ok = png.CompressBand(k) && png.WriteBand(k, out);
    return ok;
  };
  for (const auto& encode : {std::function<bool(MemorySink&)>(encodeWhole),
                             std::function<bool(MemorySink&)>(encodeInBands)}) {
    MemorySink complete;
    ASSERT_TRUE(encode(complete));
    // A sink failing at the signature, in IHDR, in the image data and at IEND.
    const std::size_t size = complete.bytes.size();
    for (std::size_t failAfter : {std::size_t(0), std::size_t(20), size / 2, size - 1}) {
      MemorySink failing;
      failing.failAfter = failAfter;
      EXPECT_FALSE(encode(failing)) << failAfter;
    }
  }
}

} // namespace
} // namespace vodu::frames
