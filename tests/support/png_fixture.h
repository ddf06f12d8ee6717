// Small PNG files made by the tests themselves: an encoder over libpng for any colour type, bit
// depth and interlacing, and byte-level helpers to take a chunk stream apart and damage it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vodu::testing {

using Bytes = std::vector<std::uint8_t>;

// A picture as a PNG stores it. samples holds width * height * SamplesPerPixel(colourType)
// values, row by row from the top, each pixel's samples in file order (grey; grey, alpha; red,
// green, blue; red, green, blue, alpha; palette index), each below 2^bitDepth.
struct PngPicture {
  int width = 1;
  int height = 1;
  int colourType = 2; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGB + alpha
  int bitDepth = 8;   // 1, 2, 4, 8 or 16, as the colour type allows
  bool interlaced = false;
  std::vector<std::uint16_t> samples;
  std::vector<std::array<std::uint8_t, 3>> palette; // PLTE entries (red, green, blue)
  // tRNS: for grey one value, for RGB red, green, blue (all at the bit depth), for a palette the
  // alpha of the first entries.
  std::optional<std::vector<std::uint16_t>> transparent;
  std::optional<double> gamma;                            // gAMA: the file gamma, e.g. 1 / 2.2
  std::vector<std::pair<std::string, std::string>> texts; // tEXt: keyword, text
};

int SamplesPerPixel(int colourType);

// A picture of the given form whose samples are taken from a fixed pseudo-random sequence
// (seeded by seed), indices below paletteSize for palette pictures.
PngPicture NoisePicture(int width, int height, int colourType, int bitDepth, std::uint32_t seed = 1,
                        int paletteSize = 0);

// Encodes picture with libpng; every row filtered as libpng sees fit, default compression.
// Empty when libpng refuses the picture.
Bytes EncodePng(const PngPicture& picture);

inline constexpr std::array<std::uint8_t, 8> PngSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};

// One chunk of a PNG file: where it starts (its length field) and how many data bytes it has.
struct ChunkSpan {
  std::string type;
  std::size_t offset = 0;
  std::size_t length = 0;

  std::size_t DataOffset() const { return offset + 8; }
  std::size_t CrcOffset() const { return offset + 8 + length; }
  std::size_t End() const { return offset + 12 + length; }
};

// The chunks after the signature, in file order; stops at the first chunk that does not fit.
std::vector<ChunkSpan> ListChunks(std::span<const std::uint8_t> png);
// The chunk of the given type that comes occurrence-th (from 0) in the file, or nothing.
std::optional<ChunkSpan> FindChunk(std::span<const std::uint8_t> png, std::string_view type,
                                   std::size_t occurrence = 0);

// A whole chunk: length, type, data and its correct CRC.
Bytes MakeChunk(std::string_view type, std::span<const std::uint8_t> data);
// The 13 data bytes of an IHDR (compression, filter method 0).
Bytes IhdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
               bool interlaced = false);

// The CRC that the chunk's type and data call for, and the one stored after them.
std::uint32_t ComputedCrc(std::span<const std::uint8_t> png, const ChunkSpan& chunk);
std::uint32_t StoredCrc(std::span<const std::uint8_t> png, const ChunkSpan& chunk);
void RecomputeCrc(Bytes& png, const ChunkSpan& chunk);
void CorruptCrc(Bytes& png, const ChunkSpan& chunk); // flips one bit of the stored CRC

// png without the chunk, or with bytes inserted at offset (e.g. a MakeChunk in front of IDAT).
Bytes RemoveChunk(std::span<const std::uint8_t> png, const ChunkSpan& chunk);
Bytes InsertAt(std::span<const std::uint8_t> png, std::size_t offset,
               std::span<const std::uint8_t> bytes);
// The first size bytes of png (all of it when shorter).
Bytes CutAt(std::span<const std::uint8_t> png, std::size_t size);

// A copy of some bytes that ends right at an inaccessible page, so that a read past the end
// faults at once instead of going unnoticed.
class GuardedBytes {
public:
  explicit GuardedBytes(std::span<const std::uint8_t> bytes);
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes();

  std::span<const std::uint8_t> View() const { return {data_, size_}; }

private:
  std::uint8_t* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

std::uint32_t ReadBigEndian32(const std::uint8_t* p);
void WriteBigEndian32(std::uint8_t* p, std::uint32_t value);

} // namespace vodu::testing
