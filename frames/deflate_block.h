// One block of deflate data (RFC 1951): literals and matches coded with Huffman codes made
// for their counts, or the block's bytes stored when that is smaller; and the bit writer that
// puts deflate's codes out, first bit lowest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace vodu::frames {

inline constexpr int LitLenSymbols = 286; // 0-255 literals, 256 end of block, 257-285 lengths
inline constexpr int DistSymbols = 30;
inline constexpr int EndOfBlock = 256;
inline constexpr std::size_t MaxMatchLength = 258;
inline constexpr std::size_t StoredMax = 65535; // bytes in one stored block

// A literal (dist 0, value in length) or a match.
struct Token {
  std::uint16_t length;
  std::uint16_t dist;
};

// Length symbols 257..285 by match length 3..258, with their extra bits.
struct LengthCode {
  std::uint16_t symbol;
  std::uint8_t extraBits;
  std::uint16_t extraValue;
};

// The symbols of every match length and distance.
struct SymbolTables {
  LengthCode length[MaxMatchLength + 1];
  std::uint8_t dist[512]; // distances 1..256 by d - 1; beyond by 256 + ((d - 1) >> 7)
  SymbolTables();
  int DistSymbol(int d) const { return d <= 256 ? dist[d - 1] : dist[256 + ((d - 1) >> 7)]; }
};

// How often each symbol occurs in a block.
struct BlockCounts {
  std::uint32_t litLen[LitLenSymbols] = {};
  std::uint32_t dist[DistSymbols] = {};
};

// Deflate's bits into out (room bytes), first bit lowest in each byte; a write beyond the
// room is dropped and remembered as a failure.
class BitWriter {
public:
  BitWriter(std::uint8_t* out, std::size_t room) : out_(out), end_(out + room) {}

  void Put(std::uint64_t bits, int count) {
    buffer_ |= bits << used_;
    used_ += count;
    if (used_ >= 32) {
      if (end_ - out_ < 4) {
        failed_ = true;
      } else {
        const std::uint32_t low = std::uint32_t(buffer_);
        out_[0] = std::uint8_t(low), out_[1] = std::uint8_t(low >> 8);
        out_[2] = std::uint8_t(low >> 16), out_[3] = std::uint8_t(low >> 24);
        out_ += 4;
      }
      buffer_ >>= 32;
      used_ -= 32;
    }
  }

  // Pads to a byte boundary with zero bits and writes out what is pending.
  void Align() {
    while (used_ > 0) {
      if (out_ == end_)
        failed_ = true;
      else
        *out_++ = std::uint8_t(buffer_);
      buffer_ >>= 8;
      used_ = std::max(used_ - 8, 0);
    }
  }

  void Bytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return; // data may be null then
    if (std::size_t(end_ - out_) < size) {
      failed_ = true;
      return;
    }
    std::memcpy(out_, data, size);
    out_ += size;
  }

  bool Failed() const { return failed_; }
  std::uint8_t* At() const { return out_; }

private:
  std::uint8_t* out_;
  std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  int used_ = 0;
  bool failed_ = false;
};

// Where a stored block's bytes come from: raw(at, n) gives the n bytes at offset at of the
// block (at most StoredMax), or null when they cannot be had.
using RawBytes = std::function<const std::uint8_t*(std::size_t at, std::size_t n)>;

// One block of tokens, coded with its own Huffman codes for counts (which include the end of
// the block), or stored when that is smaller: rawBytes are the bytes the tokens stand for.
// False when a stored block's bytes cannot be had.
bool WriteBlock(BitWriter& bits, const Token* tokens, std::size_t count, const BlockCounts& counts,
                const RawBytes& raw, std::size_t rawBytes, bool final);

} // namespace vodu::frames
