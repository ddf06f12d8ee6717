// Reading a PNG file back chunk by chunk, with each chunk's data copied out and its CRC checked,
// for tests of what the writer puts into a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace vodu::testing {

struct PngChunk {
  std::string type; // four letters, e.g. "IHDR"
  std::vector<std::uint8_t> data;
  bool crcMatches = false;
};

// The IHDR fields, as stored.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int compression = 0;
  int filter = 0;
  int interlace = 0;
};

// Splits a PNG file into its chunks, walked as ListChunks (png_fixture.h) walks them. False when
// the 8-byte signature is missing, a chunk runs past the end, or bytes follow the last whole chunk.
bool SplitPngChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& chunks);

// The chunk types in file order, joined with spaces: "IHDR IDAT IDAT IEND".
std::string ChunkTypes(const std::vector<PngChunk>& chunks);

// False unless the chunk is an IHDR of 13 bytes.
bool ParseIhdr(const PngChunk& chunk, PngHeader& header);

// All IDAT data, joined in file order.
std::vector<std::uint8_t> JoinIdat(const std::vector<PngChunk>& chunks);

// Inflates one zlib stream. False when it is damaged or incomplete, when bytes follow its end,
// or when it inflates to more than maxSize bytes.
bool InflateZlib(std::span<const std::uint8_t> stream, std::size_t maxSize,
                 std::vector<std::uint8_t>& out);

} // namespace vodu::testing
