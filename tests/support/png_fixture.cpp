/*
 * Produces small PNG files in memory and alters them at byte level. A PngPicture, filled by hand
 * or by NoisePicture, goes through EncodePng, which packs its samples into rows and has libpng
 * write them into a byte vector. ListChunks and FindChunk then describe the chunks as offsets into
 * that vector, and the CRC and editing helpers take those spans. A span fits only the bytes it was
 * listed from: after an insertion or removal in front of it, the chunks must be listed again.
 * GuardedBytes stands apart and places any bytes directly before an unreadable page.
 */
#include "tests/support/png_fixture.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>

#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

namespace vodu::testing {

// Grey (0) and palette (3) share the default: one grey value or one index a pixel.
int SamplesPerPixel(int colourType) {
  switch (colourType) {
  case 2: return 3;
  case 4: return 2;
  case 6: return 4;
  default: return 1;
  }
}

PngPicture NoisePicture(int width, int height, int colourType, int bitDepth, std::uint32_t seed,
                        int paletteSize) {
  // Unsigned arithmetic wraps at 2^32, so a seed gives the same picture on every run.
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8; // the low bits of an LCG repeat too soon
  };
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colourType = colourType;
  picture.bitDepth = bitDepth;
  if (colourType == 3) {
    // Without a given size the palette has as many entries as the depth can index: 16 at 4 bits,
    // 256 at 8.
    if (paletteSize <= 0) paletteSize = 1 << std::min(bitDepth, 8);
    for (int k = 0; k < paletteSize; ++k)
      picture.palette.push_back({std::uint8_t(next()), std::uint8_t(next()), std::uint8_t(next())});
  }
  // Keeps each sample in range: below 65536 at 16 bits, and below the palette size for indices, so
  // each index has an entry. A paletteSize above 2^bitDepth would break this, as the indices would
  // no longer fit their bits.
  const std::uint32_t limit = colourType == 3 ? std::uint32_t(paletteSize) : 1u << bitDepth;
  const std::size_t count = std::size_t(width) * height * SamplesPerPixel(colourType);
  for (std::size_t k = 0; k < count; ++k)
    picture.samples.push_back(std::uint16_t(next() % limit));
  return picture;
}

namespace {

// Plain data handed across the setjmp: everything with a destructor stays in EncodePng.
struct EncodeInput {
  // The pointers borrow from the picture and from EncodePng's locals, which outlive the libpng
  // call.
  const PngPicture* picture;
  png_bytepp rows;
  const png_color* palette;
  int paletteSize;
  const png_byte* transparentAlpha;
  int transparentCount;
  png_color_16 transparentColour;
  bool hasTransparent;
  png_textp texts;
  int textCount;
};

// Called by libpng for each piece of output; the io pointer is the vector handed to
// png_set_write_fn.
void AppendToBytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushNothing(png_structp) {}
// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// WriteWithLibpng.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

bool WriteWithLibpng(const EncodeInput& in, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp yields 0 when first passed. An error in any later libpng call comes back here with 1,
  // so one branch frees the structures for all of them. The handler must be armed before the first
  // call that can fail.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const PngPicture& p = *in.picture;
  png_set_write_fn(png, out, AppendToBytes, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.bitDepth, p.colourType,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (in.paletteSize > 0) png_set_PLTE(png, info, in.palette, in.paletteSize);
  if (in.hasTransparent)
    png_set_tRNS(png, info, in.transparentAlpha, in.transparentCount, &in.transparentColour);
  // gAMA stores the gamma times 100000 as an integer: 1 / 2.2 becomes 45455.
  if (p.gamma) png_set_gAMA_fixed(png, info, png_fixed_point(std::lround(*p.gamma * 100000)));
  if (in.textCount > 0) png_set_text(png, info, in.texts, in.textCount);
  png_write_info(png, info);
  png_write_image(png, in.rows); // runs the seven passes itself when interlaced
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

Bytes EncodePng(const PngPicture& picture) {
  const int perPixel = SamplesPerPixel(picture.colourType);
  const int bits = picture.bitDepth;
  const std::size_t rowSamples = std::size_t(picture.width) * perPixel;
  // The packing below indexes samples by row and column without further checks, so their count has
  // to match the dimensions exactly.
  if (picture.width < 1 || picture.height < 1 ||
      picture.samples.size() != rowSamples * picture.height)
    return {};
  // Each row starts on a fresh byte, so its bits are rounded up: 3 samples of 4 bits are 12 bits
  // and take 2 bytes.
  const std::size_t rowBytes = (rowSamples * bits + 7) / 8;

  // Rows packed as the file stores them: small samples from the high bits down, 16-bit samples
  // big-endian.
  Bytes packed(rowBytes * picture.height, 0);
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* row = packed.data() + rowBytes * y;
    rows[y] = row;
    for (std::size_t k = 0; k < rowSamples; ++k) {
      const std::uint16_t s = picture.samples[rowSamples * y + k];
      if (bits == 16) {
        row[2 * k] = std::uint8_t(s >> 8);
        row[2 * k + 1] = std::uint8_t(s);
      } else if (bits == 8) {
        row[k] = std::uint8_t(s);
      } else {
        const std::size_t bit = k * bits;
        // At 2 bits, sample 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, just below
        // sample 0. The OR needs the zero-filled buffer and samples below 2^bitDepth; a larger one
        // would spill into its neighbour.
        row[bit / 8] |= std::uint8_t(s << (8 - bits - bit % 8));
      }
    }
  }

  std::vector<png_color> palette;
  for (const auto& entry : picture.palette)
    palette.push_back({entry[0], entry[1], entry[2]});
  Bytes alpha;
  png_color_16 colour{};
  // Palette pictures pass a list of alpha bytes, the others a single colour. A list too short for
  // its colour type leaves that colour at 0, and tRNS is still requested.
  if (picture.transparent) {
    const auto& t = *picture.transparent;
    if (picture.colourType == 3) {
      for (std::uint16_t a : t)
        alpha.push_back(std::uint8_t(a));
    } else if (picture.colourType == 0 && !t.empty()) {
      colour.gray = t[0];
    } else if (t.size() >= 3) {
      colour.red = t[0], colour.green = t[1], colour.blue = t[2];
    }
  }
  std::vector<png_text> texts;
  for (const auto& [key, text] : picture.texts) {
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_NONE;
    // The binding is a reference, so these pointers reach into picture itself and stay valid after
    // the loop. The casts only satisfy libpng's non-const fields.
    entry.key = const_cast<char*>(key.c_str());
    entry.text = const_cast<char*>(text.c_str());
    entry.text_length = text.size();
    texts.push_back(entry);
  }

  const EncodeInput in{
      &picture,     rows.data(),       palette.data(), int(palette.size()),
      alpha.data(), int(alpha.size()), colour,         picture.transparent.has_value(),
      texts.data(), int(texts.size())};
  Bytes out;
  // Bytes appended before an error are dropped, so the caller gets a complete file or nothing.
  if (!WriteWithLibpng(in, &out)) return {};
  return out;
}

// The bytes are pushed up against the guard page: 5000 bytes with 4096-byte pages take 2 data
// pages plus the guard at 8192, and start at 3192. The start is therefore not aligned in general,
// and a read before it may go unnoticed. Empty input maps the guard page alone, and View() is an
// empty span at its start.
GuardedBytes::GuardedBytes(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t dataPages = (bytes.size() + page - 1) / page;
  mappingSize_ = (dataPages + 1) * page;
  void* mapping =
      ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = static_cast<std::uint8_t*>(mapping);
  std::uint8_t* guard = mapping_ + dataPages * page;
  // The destructor does not run for a constructor that throws, so the mapping has to be released
  // here.
  if (::mprotect(guard, page, PROT_NONE) != 0) {
    ::munmap(mapping_, mappingSize_);
    throw std::runtime_error("mprotect failed");
  }
  std::uint8_t* data = guard - bytes.size();
  std::copy(bytes.begin(), bytes.end(), data);
  data_ = data;
}

GuardedBytes::~GuardedBytes() { ::munmap(mapping_, mappingSize_); }

std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  // Widened before the shift: a byte of 0x80 or more shifted by 24 would not fit a signed int.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void WriteBigEndian32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t(value >> 24), p[1] = std::uint8_t(value >> 16);
  p[2] = std::uint8_t(value >> 8), p[3] = std::uint8_t(value);
}

std::vector<ChunkSpan> ListChunks(std::span<const std::uint8_t> png) {
  std::vector<ChunkSpan> chunks;
  // The signature is skipped, not compared; input too short for it and a first chunk gives an
  // empty list.
  std::size_t offset = PngSignature.size();
  while (offset + 12 <= png.size()) {
    const std::size_t length = ReadBigEndian32(png.data() + offset);
    // The 12 bytes are the length, type and CRC fields. The loop condition keeps the subtraction
    // from wrapping, and no sum is formed with a length that may be as large as 0xFFFFFFFF.
    if (length > png.size() - offset - 12) break;
    chunks.push_back(
        {std::string(png.begin() + offset + 4, png.begin() + offset + 8), offset, length});
    offset += 12 + length;
  }
  return chunks;
}

std::optional<ChunkSpan> FindChunk(std::span<const std::uint8_t> png, std::string_view type,
                                   std::size_t occurrence) {
  // The count goes down only on a matching type: for occurrence 1 the first match lowers it to 0
  // and the second is returned.
  for (const ChunkSpan& chunk : ListChunks(png))
    if (chunk.type == type && occurrence-- == 0) return chunk;
  return std::nullopt;
}

Bytes MakeChunk(std::string_view type, std::span<const std::uint8_t> data) {
  Bytes chunk(12 + data.size());
  WriteBigEndian32(chunk.data(), std::uint32_t(data.size()));
  std::copy(type.begin(), type.begin() + std::min<std::size_t>(type.size(), 4), chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  const ChunkSpan span{std::string(type), 0, data.size()};
  // Comes last because the CRC covers the type and data just copied in. The span has offset 0, as
  // the chunk stands alone here.
  WriteBigEndian32(chunk.data() + 8 + data.size(), ComputedCrc(chunk, span));
  return chunk;
}

Bytes IhdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
               bool interlaced) {
  Bytes data(13, 0);
  WriteBigEndian32(data.data(), width);
  WriteBigEndian32(data.data() + 4, height);
  data[8] = std::uint8_t(bitDepth);
  data[9] = std::uint8_t(colourType);
  data[12] = interlaced ? 1 : 0;
  return data;
}

std::uint32_t ComputedCrc(std::span<const std::uint8_t> png, const ChunkSpan& chunk) {
  // The sum starts at the type, 4 bytes into the chunk, and leaves out the length field; hence
  // length + 4 bytes.
  return std::uint32_t(
      crc32(crc32(0, nullptr, 0), png.data() + chunk.offset + 4, uInt(chunk.length + 4)));
}

std::uint32_t StoredCrc(std::span<const std::uint8_t> png, const ChunkSpan& chunk) {
  return ReadBigEndian32(png.data() + chunk.CrcOffset());
}

void RecomputeCrc(Bytes& png, const ChunkSpan& chunk) {
  WriteBigEndian32(png.data() + chunk.CrcOffset(), ComputedCrc(png, chunk));
}

// Flips the lowest bit of the last CRC byte, so a second call restores the CRC.
void CorruptCrc(Bytes& png, const ChunkSpan& chunk) { png[chunk.CrcOffset() + 3] ^= 0x01; }

Bytes RemoveChunk(std::span<const std::uint8_t> png, const ChunkSpan& chunk) {
  Bytes out(png.begin(), png.begin() + chunk.offset);
  out.insert(out.end(), png.begin() + chunk.End(), png.end());
  return out;
}

Bytes InsertAt(std::span<const std::uint8_t> png, std::size_t offset,
               std::span<const std::uint8_t> bytes) {
  // An offset past the end appends.
  offset = std::min(offset, png.size());
  Bytes out(png.begin(), png.begin() + offset);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), png.begin() + offset, png.end());
  return out;
}

Bytes CutAt(std::span<const std::uint8_t> png, std::size_t size) {
  return Bytes(png.begin(), png.begin() + std::min(size, png.size()));
}

} // namespace vodu::testing
