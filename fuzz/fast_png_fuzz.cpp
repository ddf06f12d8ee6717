// The fast PNG writer over arbitrary images, and its brick coder over arbitrary bytes.
//
// Input: byte 0 chooses the mode. Below 0x80, an image: EncodeFastPng (or BandedPng) into
// memory, ReadPng back, and every pixel must come back, alpha included (the writer keeps the
// image's own); a 24-bit image must be refused. From 0x80, the brick coder alone:
// DeflateBrickRows over a history and pieces joined into one deflate stream, which zlib must
// inflate back to the bytes, every piece within BrickDeflateBound, and one piece encoded
// again the same into exactly its size, refused with 0 by a room a byte smaller and the same
// from BrickDeflater given its bytes in parts of fuzzed size.
//
// Image mode: byte 0 bits 0-1 the filter choice (Fixed, Cheapest, UpUnlessFarCheaper twice),
// bits 2-3 the coder (brickPercent 0, 10 or 100, or BandedPng), bit 4 a 24-bit image, bits 5-6
// the bands (1 to 4) or the fixed filter; byte 1 upPercent (b % 101), byte 2 the levels
// (libdeflate 1 + b % 12, zlib 1 + b % 9) and whether bands use the brick coder (bit 7);
// bytes 3-4 the width (1 + v % MaxWidth, little-endian), byte 5 the height (1 + b), both cut
// to MaxPixels; the rest is the contents' program (MakeBytes).
//
// Coder mode: bytes 1-2 the row length (v % 40000), byte 3 the pieces (1 + b % 4) in bits
// 0-1, in bit 2 whether the last ends the stream and in bits 3-7 the piece (b % pieces) whose
// room is tried; bytes 4-5 the history's length and bytes
// 6-11 the three later pieces' lengths (v % 40000 each, up to the bytes there are); bytes
// 12-14 the total length (v % MaxCoderBytes), bytes 15-16 (a, b) the parts (1 + 4ab bytes)
// in which BrickDeflater is given the piece whose room is tried, and the rest the program
// (MakeBytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>
#include <zlib.h>

#include "frames/brick_deflate.h"
#include "frames/fast_png_encoder.h"
#include "frames/png_reader.h"
#include "platform/image.h"
#include "tests/support/memory_sink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// Bounds that keep each input to a few milliseconds under the sanitizers. A width beyond 8192
// makes filtered rows longer than deflate's window, where the coder tries no match a row back.
constexpr int MaxWidth = 9000;                // pixels
constexpr int MaxPixels = 32768;              // a side is cut until the image fits
constexpr std::size_t MaxCoderBytes = 140000; // bytes; over two blocks of stored bytes
constexpr std::size_t MaxPieceBytes = 40000;  // bytes of history or of one piece

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fast_png_fuzz: %s\n", what);
  std::abort();
}

using vodu::testing::MemorySink;

// Reads the input front to back; zero once it is used up.
class Reader {
public:
  explicit Reader(Input input) : input_(input) {}
  bool Done() const { return at_ >= input_.size(); }
  std::uint8_t Byte() { return Done() ? 0 : input_[at_++]; }
  unsigned Word() { return Byte() | unsigned(Byte()) << 8; }

private:
  Input input_;
  std::size_t at_ = 0;
};

// size bytes made by the program in reader, with the structure the brick coder looks for. Each
// step is a byte: its low 3 bits the kind, the high 5 bits (n) how long.
//   0: n + 1 bytes taken from the input as they are;
//   1: 4 (n + 1) bytes repeating the ones 64 bytes back (a brick's pixels one brick back);
//   2: 4 (n + 1) bytes repeating the ones a row back (rowBytes);
//   3: a brick: 16 pixels of one colour (the next 4 bytes), each shaded by the next byte more;
//   4: 64 (n + 1) bytes of noise from a generator seeded by the next byte;
//   5: (n + 1) runs of one byte (the next), 8 bytes each;
//   6, 7: as 1 and 2, but 64 (n + 1) bytes.
// A step that reaches back before the start repeats zeros. Once the program ends, what it made
// repeats (zeros when it made nothing).
Bytes MakeBytes(Reader& reader, std::size_t size, std::size_t rowBytes) {
  Bytes out;
  out.reserve(size);
  const auto back = [&](std::size_t dist, std::size_t count) {
    for (std::size_t k = 0; k < count && out.size() < size; ++k)
      out.push_back(out.size() >= dist && dist > 0 ? out[out.size() - dist] : 0);
  };
  while (out.size() < size && !reader.Done()) {
    const std::uint8_t step = reader.Byte();
    const std::size_t n = std::size_t(step >> 3) + 1;
    switch (step & 7) {
    case 0:
      for (std::size_t k = 0; k < n && out.size() < size; ++k)
        out.push_back(reader.Byte());
      break;
    case 1: back(64, 4 * n); break;
    case 2: back(rowBytes, 4 * n); break;
    case 3: {
      std::uint8_t pixel[4];
      for (auto& b : pixel)
        b = reader.Byte();
      const std::uint8_t shade = reader.Byte();
      for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 4 && out.size() < size; ++c)
          out.push_back(std::uint8_t(pixel[c] + (c < 3 ? x * shade : 0)));
      break;
    }
    case 4: {
      std::uint32_t state = 0x9E3779B9u ^ reader.Byte();
      for (std::size_t k = 0; k < 64 * n && out.size() < size; ++k) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        out.push_back(std::uint8_t(state >> 24));
      }
      break;
    }
    case 5: out.insert(out.end(), std::min(8 * n, size - out.size()), reader.Byte()); break;
    case 6: back(64, 64 * n); break;
    default: back(rowBytes, 64 * n); break;
    }
  }
  const std::size_t made = out.size();
  back(made, size - made);
  return out;
}

void CheckImage(Reader& reader) {
  const std::uint8_t mode = reader.Byte();
  const std::uint8_t percent = reader.Byte();
  const std::uint8_t levels = reader.Byte();
  int width = 1 + int(reader.Word() % MaxWidth);
  int height = 1 + reader.Byte();
  height = std::max(1, std::min(height, MaxPixels / width));
  const bool rgb = (mode & 16) != 0;
  const int choice = (mode >> 5) & 3;

  vodu::frames::FastPngSettings settings;
  const int filters = mode & 3;
  settings.filters = filters == 0   ? vodu::frames::FilterChoice::Fixed
                     : filters == 1 ? vodu::frames::FilterChoice::Cheapest
                                    : vodu::frames::FilterChoice::UpUnlessFarCheaper;
  settings.fixedFilter = vodu::frames::RowFilter(choice + (levels & 1));
  settings.upPercent = percent % 101;
  settings.wholeLevel = 1 + levels % 12;
  settings.bandLevel = settings.largeBandLevel = 1 + levels % 9;
  settings.brickBands = (levels & 128) != 0;
  const int coder = (mode >> 2) & 3;
  settings.brickPercent = coder == 0 ? 0 : coder == 1 ? 10 : 100;

  vodu::platform::Image image;
  Check(image.Create(width, height, rgb ? 24 : 32, vodu::platform::InitialPixels::Unset),
        "no image");
  const std::size_t rowBytes = std::size_t(width) * (rgb ? 3 : 4);
  const Bytes pixels = MakeBytes(reader, rowBytes * std::size_t(height), rowBytes);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.Row(y), pixels.data() + std::size_t(y) * rowBytes, rowBytes);

  MemorySink sink;
  bool encoded;
  if (coder == 3) {
    vodu::frames::BandedPng png(image, 1 + choice, settings);
    encoded = true;
    for (int k = 0; k < png.Bands() && encoded; ++k)
      encoded = png.CompressBand(k) && png.WriteBand(k, sink);
  } else {
    encoded = vodu::frames::EncodeFastPng(image, sink, settings);
  }
  if (rgb) {
    Check(!encoded, "a 24-bit image was encoded");
    return;
  }
  Check(encoded, "the encode failed");
  vodu::platform::Image decoded;
  Check(vodu::frames::ReadPng(sink.bytes, decoded) == vodu::frames::ReadResult::Decoded,
        "the encoded bytes do not decode");
  Check(decoded.Width() == width && decoded.Height() == height, "decoded size differs");
  Check(decoded.Layout() == vodu::platform::PixelLayout::Bgra32, "decoded layout differs");
  for (int y = 0; y < height; ++y)
    Check(std::memcmp(decoded.Row(y), image.Row(y), rowBytes) == 0, "decoded pixels differ");
}

// Inflates raw deflate data that follows history; the bytes, and whether it had a final block.
Bytes Inflate(const Bytes& history, const Bytes& stream, std::size_t expected, bool& ended) {
  z_stream z{};
  Check(inflateInit2(&z, -15) == Z_OK, "no inflater");
  if (!history.empty())
    Check(inflateSetDictionary(&z, history.data(), uInt(history.size())) == Z_OK,
          "the history was not taken");
  Bytes out(expected + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int status = inflate(&z, Z_FINISH);
  Check(status == Z_STREAM_END || status == Z_BUF_ERROR, "the stream does not inflate");
  Check(z.avail_in == 0, "bytes after the stream's end");
  ended = status == Z_STREAM_END;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

void CheckCoder(Reader& reader) {
  reader.Byte();
  const std::size_t rowBytes = reader.Word() % 40000;
  const std::uint8_t flags = reader.Byte();
  const int pieces = 1 + (flags & 3);
  const bool last = (flags & 4) != 0;
  const int roomPiece = (flags >> 3) % pieces;
  std::size_t lengths[4];
  for (auto& length : lengths)
    length = reader.Word() % MaxPieceBytes;
  const std::size_t total = (reader.Word() | std::size_t(reader.Byte()) << 16) % MaxCoderBytes;
  const std::size_t cutBytes = 1 + 4 * std::size_t(reader.Byte()) * reader.Byte();
  const Bytes all = MakeBytes(reader, total, rowBytes);

  // Pieces [cut[k], cut[k + 1]) after the history [0, cut[0]); the last piece takes the rest.
  std::size_t cut[5];
  cut[0] = std::min(lengths[0], total);
  for (int k = 1; k < pieces; ++k)
    cut[k] = std::min(cut[k - 1] + lengths[k], total);
  cut[pieces] = total;

  const std::span<const std::uint8_t> bytes(all);
  Bytes stream;
  for (int k = 0; k < pieces; ++k) {
    const std::size_t start = cut[k], end = cut[k + 1];
    const std::size_t bound = vodu::frames::BrickDeflateBound(end - start);
    const bool ends = last && k == pieces - 1;
    Bytes out(bound);
    const std::size_t size =
        vodu::frames::DeflateBrickRows(bytes.first(end), start, rowBytes, ends, out.data(), bound);
    Check(size != 0 && size <= bound, "a piece did not fit its bound");
    stream.insert(stream.end(), out.begin(), out.begin() + std::ptrdiff_t(size));
    if (k != roomPiece) continue;
    // The same piece into exactly its room, and into a byte less: a fresh buffer of that size,
    // so that a write past it is caught.
    Bytes exact(size);
    Check(vodu::frames::DeflateBrickRows(bytes.first(end), start, rowBytes, ends, exact.data(),
                                         size) == size,
          "a piece did not fit its own size");
    Check(std::equal(exact.begin(), exact.end(), out.begin()), "a piece came out different");
    Bytes shortRoom(size - 1);
    Check(vodu::frames::DeflateBrickRows(bytes.first(end), start, rowBytes, ends, shortRoom.data(),
                                         size - 1) == 0,
          "a piece was written into too small a room");
    // BrickDeflater over the same bytes given cutBytes at a time: the same stream.
    Bytes streamed(bound);
    vodu::frames::BrickDeflater deflater(
        rowBytes, streamed.data(), bound,
        [&](std::size_t from, std::size_t count, std::uint8_t* to) {
          Check(from + count <= end, "a refill past the data");
          std::memcpy(to, all.data() + from, count);
          return true;
        });
    if (start > 0) {
      std::memcpy(deflater.Extend(start), all.data(), start);
      deflater.EndHistory();
    }
    for (std::size_t at = start; at < end; at += cutBytes) {
      const std::size_t count = std::min(cutBytes, end - at);
      std::memcpy(deflater.Extend(count), all.data() + at, count);
      deflater.Compress();
    }
    Check(deflater.Finish(ends) == size &&
              std::equal(streamed.begin(), streamed.begin() + std::ptrdiff_t(size), out.begin()),
          "the piece given a part at a time came out different");
  }

  const Bytes history(all.begin(), all.begin() + std::ptrdiff_t(cut[0]));
  bool ended = false;
  const Bytes inflated = Inflate(history, stream, total - cut[0], ended);
  Check(ended == last, "the stream's end is not where it was asked for");
  Check(inflated.size() == total - cut[0] &&
            std::equal(inflated.begin(), inflated.end(), all.begin() + std::ptrdiff_t(cut[0])),
        "the inflated bytes differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Reader reader(Input(data, size));
  if (data[0] < 0x80)
    CheckImage(reader);
  else
    CheckCoder(reader);
  return 0;
}
