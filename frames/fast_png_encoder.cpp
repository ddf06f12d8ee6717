#include "frames/fast_png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <new>
#include <span>
#include <vector>

#include "frames/brick_deflate.h"
#include "frames/deflate_bands.h"
#include "platform/page_store.h"

namespace vodu::frames {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Data bytes of one IDAT chunk at most: readers that take a chunk whole need no more memory.
constexpr std::size_t MaxIdatBytes = std::size_t(1) << 20;

constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBigEndian(std::uint8_t* out, std::uint32_t value) {
  out[0] = std::uint8_t(value >> 24);
  out[1] = std::uint8_t(value >> 16);
  out[2] = std::uint8_t(value >> 8);
  out[3] = std::uint8_t(value);
}

// The CRC of a chunk covers its type and its data.
std::uint32_t ChunkCrc(const char* type, Bytes data) {
  // libdeflate takes a null buffer as a request for the initial value, so empty data is skipped.
  const std::uint32_t crc = libdeflate_crc32(0, type, 4);
  return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

bool WriteChunk(platform::ByteSink& sink, const char* type, Bytes data, std::uint32_t crc) {
  std::uint8_t head[8];
  PutBigEndian(head, std::uint32_t(data.size()));
  std::memcpy(head + 4, type, 4);
  std::uint8_t tail[4];
  PutBigEndian(tail, crc);
  return sink.Write(head, 8) && (data.empty() || sink.Write(data.data(), data.size())) &&
         sink.Write(tail, 4);
}

bool WriteHeader(platform::ByteSink& sink, const platform::Image& image) {
  std::uint8_t ihdr[13] = {};
  PutBigEndian(ihdr, std::uint32_t(image.Width()));
  PutBigEndian(ihdr + 4, std::uint32_t(image.Height()));
  ihdr[8] = 8; // bits per sample
  ihdr[9] = 6; // colour type: RGB with alpha
  // compression, filter method and interlace stay 0: deflate, adaptive filtering, none
  return sink.Write(Signature, sizeof Signature) &&
         WriteChunk(sink, "IHDR", Bytes(ihdr), ChunkCrc("IHDR", Bytes(ihdr)));
}

bool WriteEnd(platform::ByteSink& sink) {
  return WriteChunk(sink, "IEND", {}, ChunkCrc("IEND", {}));
}

// The stream's bytes as IDAT chunks of at most MaxIdatBytes, with their CRCs already known.
bool WriteIdat(platform::ByteSink& sink, Bytes stream, const std::vector<std::uint32_t>& crcs) {
  for (std::size_t k = 0; k < crcs.size(); ++k) {
    const Bytes piece = stream.subspan(k * MaxIdatBytes)
                            .first(std::min(MaxIdatBytes, stream.size() - k * MaxIdatBytes));
    if (!WriteChunk(sink, "IDAT", piece, crcs[k])) return false;
  }
  return true;
}

std::vector<std::uint32_t> IdatCrcs(Bytes stream) {
  std::vector<std::uint32_t> crcs;
  for (std::size_t at = 0; at < stream.size(); at += MaxIdatBytes)
    crcs.push_back(
        ChunkCrc("IDAT", stream.subspan(at, std::min(MaxIdatBytes, stream.size() - at))));
  return crcs;
}

// Rows at least this wide choose their filter from samples of their costs.
constexpr int SampledCostsFrom = 256; // pixels

// The costs of a row's filters (RowFilterCosts), or for a row of SampledCostsFrom pixels or
// more, of four stretches of a sixteenth of it spread over it: a filter's choice only needs
// the ratios of the costs, which a quarter of a row gives as well, and the costs took as long
// as the brick coder's whole compression. Each stretch starts a pixel early, so that only
// that pixel, counted without its left neighbour, is off.
FilterCosts SampledCosts(FilterKernel kernel, const std::uint8_t* row, const std::uint8_t* above,
                         int width) {
  if (width < SampledCostsFrom || above == nullptr)
    return RowFilterCosts(kernel, row, above, width);
  FilterCosts total;
  const int stretch = width / 16;
  for (int k = 0; k < 4; ++k) {
    const int x = (2 * k + 1) * width / 8 - stretch / 2 - 1;
    const FilterCosts part = RowFilterCosts(kernel, row + 4 * x, above + 4 * x, stretch + 1);
    for (int f = 0; f < 4; ++f)
      total.of[f] += part.of[f];
  }
  return total;
}

// Rows [first, end) of image, filtered, into out (FilteredRowBytes(width) a row).
void FilterRows(const platform::Image& image, int first, int end, const FastPngSettings& settings,
                std::uint8_t* out) {
  const int width = image.Width();
  const FilterKernel kernel = BestFilterKernel();
  for (int y = first; y < end; ++y, out += FilteredRowBytes(width)) {
    const std::uint8_t* above = y > 0 ? image.Row(y - 1) : nullptr;
    RowFilter filter = settings.fixedFilter;
    if (settings.filters != FilterChoice::Fixed) {
      const FilterCosts costs = SampledCosts(kernel, image.Row(y), above, width);
      filter = settings.filters == FilterChoice::Cheapest
                   ? CheapestFilter(costs)
                   : UpUnlessFarCheaper(costs, settings.upPercent);
    }
    FilterRow(kernel, image.Row(y), above, width, filter, out);
  }
}

// libdeflate's compressor for one level, kept per thread: making one costs more than a small
// image's compression.
class ThreadCompressor {
public:
  ~ThreadCompressor() { libdeflate_free_compressor(compressor_); }
  libdeflate_compressor* For(int level) {
    if (compressor_ != nullptr && level_ == level) return compressor_;
    libdeflate_free_compressor(compressor_);
    compressor_ = libdeflate_alloc_compressor(level);
    level_ = level;
    return compressor_;
  }

private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
};

thread_local ThreadCompressor threadCompressor;

// Memory for the filtered rows and the compressed stream, kept by each thread from one image
// to the next, and given back to the page store when the thread ends or releases it, so the
// next worker (of this run or the next) finds it already faulted in: with every core encoding
// at once, faulting in and zeroing fresh pages took more time than the compression.
class ThreadBuffer {
public:
  ~ThreadBuffer() { Release(); }

  // At least size bytes, or null when memory runs out; the contents are not kept.
  std::uint8_t* Reserve(std::size_t size) {
    if (size <= block_.bytes) return block_.data;
    Release();
    block_ = platform::TakePages(std::max<std::size_t>(size, 1));
    return block_.data;
  }

  void Release() {
    platform::GiveBackPages(block_);
    block_ = {};
  }

private:
  platform::PageBlock block_;
};

thread_local ThreadBuffer keptFiltered, keptStream;

// The level class a brick coder's stream names in its zlib header (the default's: the header
// only informs, nothing reads it to decode).
constexpr int BrickStreamLevel = 6;

// The zlib stream's two header bytes and four Adler-32 bytes around raw deflate data.
constexpr std::size_t ZlibFrameBytes = 6;

// Filtered rows go to the brick coder in pieces of about this many bytes, which stay in the
// cache from the filter to the coder together with the window the coder reaches back into.
constexpr std::size_t PieceBytes = std::size_t(128) << 10;

// What DeflateRowsInPieces compresses: rows [first, end) of an image after historyRows rows
// before first that matches may reach back into; the stream ends with a final block (last)
// or a sync flush.
struct RowSpan {
  int first = 0, end = 0;
  int historyRows = 0;
  bool last = true;
};

// The rows, filtered and compressed by the brick coder a piece at a time into out (room
// bytes) as raw deflate; adler, when given, goes on over the filtered bytes of rows [first,
// end). The bytes of DeflateBrickRows over all the rows filtered at once, the history's
// before start; 0 when it fails. Throws std::bad_alloc when memory runs out.
std::size_t DeflateRowsInPieces(const platform::Image& image, RowSpan rows,
                                const FastPngSettings& settings, std::uint8_t* out,
                                std::size_t room, std::uint32_t* adler) {
  const std::size_t rowBytes = FilteredRowBytes(image.Width());
  const int first = rows.first - rows.historyRows, end = rows.end;
  std::vector<std::uint8_t> row;
  // A stored block (rows that do not compress) longer than the window takes its bytes from
  // the rows filtered again.
  const auto refill = [&](std::size_t from, std::size_t size, std::uint8_t* to) {
    row.resize(rowBytes);
    while (size > 0) {
      const int y = first + int(from / rowBytes);
      const std::size_t offset = from % rowBytes;
      const std::size_t n = std::min(size, rowBytes - offset);
      if (y >= end) return false;
      FilterRows(image, y, y + 1, settings, row.data());
      std::memcpy(to, row.data() + offset, n);
      to += n, from += n, size -= n;
    }
    return true;
  };
  BrickDeflater deflater(rowBytes, out, room, refill);
  if (rows.historyRows > 0) {
    std::uint8_t* const at = deflater.Extend(rowBytes * std::size_t(rows.historyRows));
    FilterRows(image, first, rows.first, settings, at);
    deflater.EndHistory();
  }
  const int pieceRows = int(std::max<std::size_t>(1, PieceBytes / rowBytes));
  for (int y = rows.first; y < end; y += pieceRows) {
    const int count = std::min(pieceRows, end - y);
    const std::size_t bytes = rowBytes * std::size_t(count);
    std::uint8_t* const at = deflater.Extend(bytes);
    FilterRows(image, y, y + count, settings, at);
    if (adler != nullptr) *adler = libdeflate_adler32(*adler, at, bytes);
    deflater.Compress();
  }
  return deflater.Finish(rows.last);
}

// The image's rows as one zlib stream by the brick coder into out (room bytes); 0 when it
// fails.
std::size_t ZlibBrickStream(const platform::Image& image, const FastPngSettings& settings,
                            std::uint8_t* out, std::size_t room) {
  if (room < ZlibFrameBytes) return 0;
  const auto header = ZlibHeader(BrickStreamLevel);
  std::memcpy(out, header.data(), header.size());
  std::uint32_t adler = 1;
  const std::size_t raw = DeflateRowsInPieces(image, {0, image.Height()}, settings, out + 2,
                                              room - ZlibFrameBytes, &adler);
  if (raw == 0) return 0;
  const auto trailer = ZlibTrailer(adler);
  std::memcpy(out + 2 + raw, trailer.data(), trailer.size());
  return raw + ZlibFrameBytes;
}

// Whether the brick coder is the one for the image: the middle sixteenth of its filtered rows
// (a brick row at least) compressed by it into scratch (room bytes, at least the whole rows'
// bound) comes to at most percent percent of their bytes. Where it comes to more the bricks
// differ from one another (grain), and libdeflate's lazy search finds the smaller stream.
bool BrickCoderFits(const platform::Image& image, const FastPngSettings& settings,
                    std::uint8_t* scratch, std::size_t room) {
  const int percent = settings.brickPercent;
  if (percent <= 0) return false;
  if (percent >= 100) return true;
  const int height = image.Height();
  const int sliceRows = std::min(height, std::max(16, height / 16));
  const int first = (height - sliceRows) / 2;
  const std::size_t size =
      DeflateRowsInPieces(image, {first, first + sliceRows}, settings, scratch, room, nullptr);
  const std::size_t sliceBytes = FilteredRowBytes(image.Width()) * std::size_t(sliceRows);
  return size != 0 && size * 100 <= sliceBytes * std::size_t(percent);
}

bool Encodable(const platform::Image& image) {
  return !image.Empty() && image.Layout() == platform::PixelLayout::Bgra32;
}

} // namespace

// Frees a band's bytes: assigning {} to a vector would keep its capacity, a whole band's
// deflate bound, until the image's last band is written.
template <typename T> void Free(std::vector<T>& bytes) { std::vector<T>().swap(bytes); }

struct BandedPng::Band {
  std::vector<std::uint8_t> stream; // raw deflate; band 0 begins with the zlib header
  std::vector<std::uint32_t> crcs;  // of its IDAT chunks
  std::uint32_t adler = 1;          // of its filtered bytes alone
  std::uint64_t filteredBytes = 0;
};

BandedPng::BandedPng(const platform::Image& image, int bands, const FastPngSettings& settings)
    : image_(image), settings_(settings), bands_(std::clamp(bands, 1, std::max(1, image.Height()))),
      band_(new Band[bands_]) {}

BandedPng::~BandedPng() = default;

int BandedPng::BandsFor(int width, int height) {
  const std::size_t total = FilteredRowBytes(width) * std::size_t(std::max(height, 1));
  return int(std::clamp<std::size_t>((total + BandTargetBytes - 1) / BandTargetBytes, 1,
                                     std::size_t(std::max(height, 1))));
}

bool BandedPng::CompressBand(int k) {
  Band& band = band_[k];
  if (!Encodable(image_)) return false;
  const int height = image_.Height();
  const int first = int(std::int64_t(height) * k / bands_);
  const int end = int(std::int64_t(height) * (k + 1) / bands_);
  const std::size_t rowBytes = FilteredRowBytes(image_.Width());
  // The dictionary is the end of the rows before the band, filtered again here: a row's
  // filter depends only on it and the row above, so they come out as the band before made them.
  const int dictionaryRows = std::min<int>(first, int((DeflateWindow + rowBytes - 1) / rowBytes));
  const std::size_t dataBytes = rowBytes * std::size_t(end - first);
  try {
    // An image beyond the whole path's limit has no faster way out than its bands: they take
    // the fastest level.
    const int level = FilteredRowBytes(image_.Width()) * std::size_t(height) > WholeImageLimit
                          ? settings_.largeBandLevel
                          : settings_.bandLevel;
    if (k == 0) {
      const auto header = ZlibHeader(settings_.brickBands ? BrickStreamLevel : level);
      band.stream.assign(header.begin(), header.end());
    }
    std::uint32_t adler = 1;
    if (settings_.brickBands) {
      // Filtered a piece at a time into the coder, compressed into this thread's stream
      // buffer, then only the bytes made into the band's.
      const std::size_t room = BrickDeflateBound(dataBytes);
      std::uint8_t* const out = keptStream.Reserve(room);
      const std::size_t size =
          out == nullptr
              ? 0
              : DeflateRowsInPieces(image_, {first, end, dictionaryRows, k == bands_ - 1},
                                    settings_, out, room, &adler);
      if (size == 0) {
        Free(band.stream);
        return false;
      }
      band.stream.insert(band.stream.end(), out, out + size);
    } else {
      const std::size_t filteredBytes = dataBytes + rowBytes * std::size_t(dictionaryRows);
      std::uint8_t* filtered = keptFiltered.Reserve(filteredBytes);
      if (filtered == nullptr) return false;
      FilterRows(image_, first - dictionaryRows, end, settings_, filtered);
      const Bytes all(filtered, filteredBytes);
      const Bytes dictionary = all.first(rowBytes * std::size_t(dictionaryRows));
      const Bytes data = all.subspan(dictionary.size());
      if (!DeflateBand(dictionary, data, k == bands_ - 1, level, band.stream)) {
        Free(band.stream);
        return false;
      }
      adler = Adler32(1, data);
    }
    band.adler = adler;
    band.filteredBytes = dataBytes;
    band.crcs = IdatCrcs(band.stream);
  } catch (const std::bad_alloc&) {
    Free(band.stream);
    return false;
  }
  return true;
}

bool BandedPng::WriteBand(int k, platform::ByteSink& sink) {
  Band& band = band_[k];
  if (k == 0 && !WriteHeader(sink, image_)) return false;
  adler_ = k == 0 ? band.adler : CombineAdler32(adler_, band.adler, band.filteredBytes);
  const bool ok = WriteIdat(sink, band.stream, band.crcs);
  Free(band.stream);
  Free(band.crcs);
  if (!ok || k != bands_ - 1) return ok;
  const auto trailer = ZlibTrailer(adler_);
  return WriteChunk(sink, "IDAT", Bytes(trailer), ChunkCrc("IDAT", Bytes(trailer))) &&
         WriteEnd(sink);
}

std::uint64_t FastPngWorkingBytes(int width, int height) {
  const std::uint64_t filtered = FilteredRowBytes(width) * std::uint64_t(std::max(height, 0));
  // The filtered rows and libdeflate's bound for them: the input and 5 bytes for each block
  // of at least 5000 bytes, plus a few.
  if (filtered <= WholeImageLimit) return 2 * filtered + filtered / 512 + 4096;
  const std::uint64_t band = std::max<std::uint64_t>(BandTargetBytes, FilteredRowBytes(width));
  return 2 * band + 2 * DeflateWindow;
}

void ReleaseFastPngMemory() {
  keptFiltered.Release();
  keptStream.Release();
}

bool EncodeFastPng(const platform::Image& image, platform::ByteSink& sink,
                   const FastPngSettings& settings) {
  if (!Encodable(image)) return false;
  const std::size_t rowBytes = FilteredRowBytes(image.Width());
  const std::size_t filteredBytes = rowBytes * std::size_t(image.Height());
  if (filteredBytes > WholeImageLimit) {
    BandedPng banded(image, BandedPng::BandsFor(image.Width(), image.Height()), settings);
    for (int k = 0; k < banded.Bands(); ++k)
      if (!banded.CompressBand(k) || !banded.WriteBand(k, sink)) return false;
    return true;
  }

  // The bound for any compressor: libdeflate's is only made for images that go to it.
  const std::size_t bound = std::max(libdeflate_zlib_compress_bound(nullptr, filteredBytes),
                                     BrickDeflateBound(filteredBytes) + ZlibFrameBytes);
  std::uint8_t* const stream = keptStream.Reserve(bound);
  if (stream == nullptr) return false;
  std::size_t size = 0;
  try {
    // The brick coder filters the rows as it goes, a piece at a time; libdeflate takes them
    // all filtered at once.
    if (BrickCoderFits(image, settings, stream, bound)) {
      size = ZlibBrickStream(image, settings, stream, bound);
    } else {
      libdeflate_compressor* compressor = threadCompressor.For(settings.wholeLevel);
      std::uint8_t* const filtered = keptFiltered.Reserve(filteredBytes);
      if (compressor == nullptr || filtered == nullptr) return false;
      FilterRows(image, 0, image.Height(), settings, filtered);
      size = libdeflate_zlib_compress(compressor, filtered, filteredBytes, stream, bound);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (size == 0) return false;
  const Bytes compressed(stream, size);
  return WriteHeader(sink, image) && WriteIdat(sink, compressed, IdatCrcs(compressed)) &&
         WriteEnd(sink);
}

} // namespace vodu::frames
