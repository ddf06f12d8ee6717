#include "tests/support/png_chunks.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace vodu::testing {
namespace {

constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

bool SplitPngChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& chunks) {
  chunks.clear();
  if (file.size() < sizeof Signature || std::memcmp(file.data(), Signature, sizeof Signature))
    return false;
  std::size_t at = sizeof Signature;
  while (at < file.size()) {
    if (file.size() - at < 12) return false;
    const std::uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) return false;
    const std::uint8_t* typeAndData = &file[at + 4];
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(typeAndData), 4);
    chunk.data.assign(typeAndData + 4, typeAndData + 4 + length);
    const uLong crc = crc32(crc32(0, nullptr, 0), typeAndData, uInt(length + 4));
    chunk.crcMatches = crc == BigEndian32(typeAndData + 4 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + std::size_t(length);
  }
  return true;
}

std::string ChunkTypes(const std::vector<PngChunk>& chunks) {
  std::string types;
  for (const PngChunk& chunk : chunks)
    types += (types.empty() ? "" : " ") + chunk.type;
  return types;
}

bool ParseIhdr(const PngChunk& chunk, PngHeader& header) {
  if (chunk.type != "IHDR" || chunk.data.size() != 13) return false;
  const std::uint8_t* d = chunk.data.data();
  header.width = BigEndian32(d);
  header.height = BigEndian32(d + 4);
  header.bitDepth = d[8];
  header.colourType = d[9];
  header.compression = d[10];
  header.filter = d[11];
  header.interlace = d[12];
  return true;
}

std::vector<std::uint8_t> JoinIdat(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> joined;
  for (const PngChunk& chunk : chunks)
    if (chunk.type == "IDAT") joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
  return joined;
}

bool InflateZlib(std::span<const std::uint8_t> stream, std::size_t maxSize,
                 std::vector<std::uint8_t>& out) {
  out.assign(maxSize + 1, 0); // one spare byte shows a stream that inflates to too much
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool ok = status == Z_STREAM_END && z.avail_in == 0 && z.total_out <= maxSize;
  out.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

} // namespace vodu::testing
