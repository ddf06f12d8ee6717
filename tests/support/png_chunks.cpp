/*
 * Takes a finished PNG file apart so that tests can examine its contents. SplitPngChunks copies
 * the whole chunks out of the file, and the later steps work on those copies: ParseIhdr decodes
 * the header fields, JoinIdat gathers the compressed data and InflateZlib unpacks it. A CRC
 * mismatch is only noted in its chunk and does not stop the split, so callers have to look at
 * crcMatches themselves.
 */
#include "tests/support/png_chunks.h"

#include <algorithm>
#include <zlib.h>

#include "tests/support/png_fixture.h"

namespace vodu::testing {

bool SplitPngChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& chunks) {
  chunks.clear();
  if (file.size() < PngSignature.size() ||
      !std::equal(PngSignature.begin(), PngSignature.end(), file.begin()))
    return false;
  // End of the last whole chunk so far. A file of just the signature leaves it at 8 and passes
  // with no chunks.
  std::size_t end = PngSignature.size();
  for (const ChunkSpan& span : ListChunks(file)) {
    PngChunk chunk;
    chunk.type = span.type;
    chunk.data.assign(file.begin() + std::ptrdiff_t(span.DataOffset()),
                      file.begin() + std::ptrdiff_t(span.CrcOffset()));
    chunk.crcMatches = ComputedCrc(file, span) == StoredCrc(file, span);
    chunks.push_back(std::move(chunk));
    end = span.End();
  }
  // ListChunks stops at a chunk that runs past the end: anything left over is such a chunk or
  // bytes after the last whole one.
  return end == file.size();
}

std::string ChunkTypes(const std::vector<PngChunk>& chunks) {
  std::string types;
  for (const PngChunk& chunk : chunks)
    types += (types.empty() ? "" : " ") + chunk.type;
  return types;
}

// On a refusal header keeps its earlier values; the field values themselves are not judged.
bool ParseIhdr(const PngChunk& chunk, PngHeader& header) {
  if (chunk.type != "IHDR" || chunk.data.size() != 13) return false;
  const std::uint8_t* d = chunk.data.data();
  header.width = ReadBigEndian32(d);
  header.height = ReadBigEndian32(d + 4);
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
  // With maxSize 100 the buffer has 101 bytes: a stream of 101 ends but fails the size test, and a
  // longer one never reaches Z_STREAM_END.
  const bool ok = status == Z_STREAM_END && z.avail_in == 0 && z.total_out <= maxSize;
  out.resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

} // namespace vodu::testing
