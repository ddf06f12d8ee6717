#include "frames/deflate_bands.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <zlib.h>

namespace vodu::frames {
namespace {

constexpr int WindowBits = 15; // 2^15 = DeflateWindow
constexpr int MemoryLevel = 8; // zlib's default
// A sync flush adds an empty stored block (at most 5 bytes after the pending bits) to what
// deflateBound promises for a finished stream.
constexpr std::size_t FlushSlack = 16;

// One thread's raw-deflate state, made once per thread and level and reset for every band.
class ThreadDeflater {
public:
  ~ThreadDeflater() {
    if (ready_) deflateEnd(&stream_);
  }

  z_stream* Ready(int level) {
    if (ready_ && level_ == level) return deflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
    if (ready_) deflateEnd(&stream_);
    stream_ = z_stream{};
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -WindowBits, MemoryLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
    level_ = level;
    return ready_ ? &stream_ : nullptr;
  }

private:
  z_stream stream_{};
  bool ready_ = false;
  int level_ = 0;
};

thread_local ThreadDeflater threadDeflater;

} // namespace

std::array<std::uint8_t, 2> ZlibHeader(int level) {
  // CMF: method 8, window 2^(7 + 8). FLG: the level's class in bits 6-7, then a check value
  // that makes CMF * 256 + FLG a multiple of 31.
  const std::uint8_t cmf = 0x78;
  const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  std::uint8_t flg = std::uint8_t(levelClass << 6);
  flg = std::uint8_t(flg + 31 - (cmf * 256 + flg) % 31);
  return {cmf, flg};
}

std::array<std::uint8_t, 4> ZlibTrailer(std::uint32_t adler) {
  return {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
          std::uint8_t(adler)};
}

bool DeflateBand(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data,
                 bool last, int level, std::vector<std::uint8_t>& out) {
  z_stream* stream = threadDeflater.Ready(level);
  if (stream == nullptr) return false;
  if (dictionary.size() > DeflateWindow) dictionary = dictionary.last(DeflateWindow);
  if (!dictionary.empty() &&
      deflateSetDictionary(stream, dictionary.data(), uInt(dictionary.size())) != Z_OK)
    return false;

  const std::size_t start = out.size();
  std::size_t room = std::size_t(deflateBound(stream, uLong(data.size()))) + FlushSlack;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  const std::uint8_t* next = data.data();
  std::size_t left = data.size();
  try {
    for (;;) {
      const std::size_t used = out.size();
      out.resize(used + room);
      // zlib counts in 32-bit units: feed at most 1 GiB of input and output per call.
      const std::size_t in = std::min<std::size_t>(left, std::size_t(1) << 30);
      const std::size_t avail = std::min<std::size_t>(room, std::size_t(1) << 30);
      stream->next_in = const_cast<Bytef*>(next);
      stream->avail_in = uInt(in);
      stream->next_out = out.data() + used;
      stream->avail_out = uInt(avail);
      const int result = deflate(stream, in == left ? flush : Z_NO_FLUSH);
      const std::size_t consumed = in - stream->avail_in;
      next += consumed;
      left -= consumed;
      out.resize(used + (avail - stream->avail_out));
      if (result == Z_STREAM_ERROR) return false;
      if (last && result == Z_STREAM_END) break;
      // A sync flush is complete once all input is taken and the output did not fill up.
      if (!last && left == 0 && stream->avail_out != 0) break;
      if (stream->avail_out == 0) room = std::max<std::size_t>(room, 64 * 1024);
    }
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return false;
  }
  return true;
}

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  // libdeflate takes a null buffer as a request for the initial value.
  return bytes.empty() ? adler : libdeflate_adler32(adler, bytes.data(), bytes.size());
}

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
  // adler32_combine reduces the length modulo 65521 itself, but takes it as a signed long.
  return std::uint32_t(adler32_combine(first, second, z_off_t(secondBytes % 65521)));
}

} // namespace vodu::frames
