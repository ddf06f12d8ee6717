#include "frames/brick_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace vodu::frames {
namespace {

constexpr std::size_t Window = 32768; // bytes a match may reach back
constexpr std::size_t MinMatch = 3;
constexpr std::size_t MaxMatch = 258;
constexpr std::size_t BrickBytes = 64; // 16 pixels of 4 bytes
// A match shorter than this is checked against the one a byte later (zlib's lazy matching).
constexpr std::size_t LazyBelow = 32;
// Positions inside a match shorter than this go into the hash chains too; inside longer ones
// (runs of bricks) they would cost a probe a byte for repeats the 64-byte test finds anyway.
constexpr std::size_t InsertBelow = 64;
constexpr int ChainDepth = 16;                            // candidates tried from the chain
constexpr std::size_t BlockTokens = std::size_t(1) << 16; // a block's Huffman codes fit them
constexpr std::size_t StoredMax = 65535;                  // bytes in one stored block

constexpr int HashBits = 15;
constexpr int LitLenSymbols = 286; // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int DistSymbols = 30;
constexpr int CodeLengthSymbols = 19;
constexpr int EndOfBlock = 256;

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

constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code length code's lengths are sent in.
constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
  LengthCode length[MaxMatch + 1];
  std::uint8_t dist[512]; // distances 1..256 by d - 1; beyond by 256 + ((d - 1) >> 7)
  Tables() {
    for (int s = 0; s < 29; ++s)
      for (int len = LengthBase[s]; len < (s == 28 ? 259 : LengthBase[s + 1]); ++len)
        length[len] = {std::uint16_t(257 + s), LengthExtra[s], std::uint16_t(len - LengthBase[s])};
    length[258] = {285, 0, 0};
    for (int s = 0; s < 30; ++s)
      for (int d = DistBase[s]; d < (s == 29 ? 32769 : DistBase[s + 1]); ++d) {
        if (d <= 256)
          dist[d - 1] = std::uint8_t(s);
        else
          dist[256 + ((d - 1) >> 7)] = std::uint8_t(s);
      }
  }
  int DistSymbol(int d) const { return d <= 256 ? dist[d - 1] : dist[256 + ((d - 1) >> 7)]; }
};

const Tables tables;

std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + std::size_t(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n])
    ++n;
  return n;
}

// Code lengths of at most maxBits for the symbols' frequencies, with a complete code: at least
// two symbols get a length (a symbol of frequency 0 gets one when fewer are used).
void BuildLengths(const std::uint32_t* freq, int symbols, int maxBits, std::uint8_t* lengths) {
  std::array<std::pair<std::uint32_t, int>, LitLenSymbols> order;
  int used = 0;
  for (int s = 0; s < symbols; ++s)
    if (freq[s] != 0) order[std::size_t(used++)] = {freq[s], s};
  for (int s = 0; used < 2; ++s)
    if (freq[s] == 0) order[std::size_t(used++)] = {1, s};
  std::sort(order.begin(), order.begin() + used);
  // Moffat and Katajainen's in-place minimum-redundancy lengths over the ascending weights.
  std::array<std::uint32_t, LitLenSymbols> a;
  for (int k = 0; k < used; ++k)
    a[std::size_t(k)] = order[std::size_t(k)].first;
  const int n = used;
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[std::size_t(root)] < a[std::size_t(leaf)]) {
      a[std::size_t(next)] = a[std::size_t(root)];
      a[std::size_t(root++)] = std::uint32_t(next);
    } else {
      a[std::size_t(next)] = a[std::size_t(leaf++)];
    }
    if (leaf >= n || (root < next && a[std::size_t(root)] < a[std::size_t(leaf)])) {
      a[std::size_t(next)] += a[std::size_t(root)];
      a[std::size_t(root++)] = std::uint32_t(next);
    } else {
      a[std::size_t(next)] += a[std::size_t(leaf++)];
    }
  }
  a[std::size_t(n - 2)] = 0;
  for (int next = n - 3; next >= 0; --next)
    a[std::size_t(next)] = a[a[std::size_t(next)]] + 1;
  int avail = 1, usedNodes = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  while (avail > 0) {
    while (root >= 0 && int(a[std::size_t(root)]) == depth) {
      ++usedNodes;
      --root;
    }
    while (avail > usedNodes) {
      a[std::size_t(next--)] = std::uint32_t(depth);
      --avail;
    }
    avail = 2 * usedNodes;
    ++depth;
    usedNodes = 0;
  }
  // a[k] is now the length of the k-th least frequent symbol. Lengths beyond maxBits are cut
  // and the code made complete again by lengthening the longest codes below the limit.
  int count[33] = {};
  for (int k = 0; k < n; ++k)
    ++count[std::min<std::uint32_t>(a[std::size_t(k)], 32)];
  for (int b = maxBits + 1; b <= 32; ++b)
    count[maxBits] += count[b];
  std::uint32_t total = 0;
  for (int b = maxBits; b > 0; --b)
    total += std::uint32_t(count[b]) << (maxBits - b);
  while (total != (1u << maxBits)) {
    --count[maxBits];
    for (int b = maxBits - 1; b > 0; --b)
      if (count[b] != 0) {
        --count[b];
        count[b + 1] += 2;
        break;
      }
    --total;
  }
  std::fill(lengths, lengths + symbols, std::uint8_t(0));
  int k = 0;
  for (int b = maxBits; b > 0; --b)
    for (int c = count[b]; c > 0; --c)
      lengths[order[std::size_t(k++)].second] = std::uint8_t(b);
}

// Canonical codes for the lengths, bit-reversed: deflate sends a Huffman code's first bit
// first into the low end of each byte.
void BuildCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  int count[16] = {};
  for (int s = 0; s < symbols; ++s)
    ++count[lengths[s]];
  count[0] = 0;
  int next[16] = {};
  for (int b = 1, code = 0; b < 16; ++b) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  for (int s = 0; s < symbols; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    unsigned code = unsigned(next[len]++), reversed = 0;
    for (int b = 0; b < len; ++b, code >>= 1)
      reversed = (reversed << 1) | (code & 1);
    codes[s] = std::uint16_t(reversed);
  }
}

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

struct Block {
  std::uint32_t litLen[LitLenSymbols] = {};
  std::uint32_t dist[DistSymbols] = {};
};

// Where a stored block's bytes come from: raw(at, n) gives the n bytes at offset at of the
// block (at most StoredMax), or null when they cannot be had.
using RawBytes = std::function<const std::uint8_t*(std::size_t at, std::size_t n)>;

// One block of tokens, coded with its own Huffman codes, or stored when that is smaller. False
// when a stored block's bytes cannot be had.
bool WriteBlock(BitWriter& bits, const Token* tokens, std::size_t count, const Block& freq,
                const RawBytes& raw, std::size_t rawBytes, bool final) {
  std::uint8_t litLenLengths[LitLenSymbols], distLengths[DistSymbols];
  BuildLengths(freq.litLen, LitLenSymbols, 15, litLenLengths);
  BuildLengths(freq.dist, DistSymbols, 15, distLengths);
  int hlit = LitLenSymbols;
  while (hlit > 257 && litLenLengths[hlit - 1] == 0)
    --hlit;
  int hdist = DistSymbols;
  while (hdist > 1 && distLengths[hdist - 1] == 0)
    --hdist;

  // The two code length lists as one run-length coded sequence: 16 repeats the last length
  // 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
  std::uint8_t all[LitLenSymbols + DistSymbols];
  std::memcpy(all, litLenLengths, std::size_t(hlit));
  std::memcpy(all + hlit, distLengths, std::size_t(hdist));
  const int total = hlit + hdist;
  std::uint8_t rle[LitLenSymbols + DistSymbols][2]; // symbol, extra value
  int runs = 0;
  std::uint32_t clFreq[CodeLengthSymbols] = {};
  for (int k = 0; k < total;) {
    const std::uint8_t len = all[k];
    int run = 1;
    while (k + run < total && all[k + run] == len)
      ++run;
    k += run;
    if (len == 0) {
      while (run >= 11) {
        const int n = std::min(run, 138);
        rle[runs][0] = 18, rle[runs++][1] = std::uint8_t(n - 11), ++clFreq[18];
        run -= n;
      }
      if (run >= 3) {
        rle[runs][0] = 17, rle[runs++][1] = std::uint8_t(run - 3), ++clFreq[17];
        run = 0;
      }
    } else {
      rle[runs][0] = len, rle[runs++][1] = 0, ++clFreq[len];
      --run;
      while (run >= 3) {
        const int n = std::min(run, 6);
        rle[runs][0] = 16, rle[runs++][1] = std::uint8_t(n - 3), ++clFreq[16];
        run -= n;
      }
    }
    for (; run > 0; --run)
      rle[runs][0] = len, rle[runs++][1] = 0, ++clFreq[len];
  }
  std::uint8_t clLengths[CodeLengthSymbols];
  BuildLengths(clFreq, CodeLengthSymbols, 7, clLengths);
  int hclen = CodeLengthSymbols;
  while (hclen > 4 && clLengths[CodeLengthOrder[hclen - 1]] == 0)
    --hclen;

  std::uint64_t cost = 3 + 5 + 5 + 4 + 3 * std::uint64_t(hclen);
  for (int r = 0; r < runs; ++r) {
    const int s = rle[r][0];
    cost += clLengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
  }
  for (int s = 0; s < LitLenSymbols; ++s)
    cost +=
        std::uint64_t(freq.litLen[s]) * (litLenLengths[s] + (s >= 257 ? LengthExtra[s - 257] : 0));
  for (int s = 0; s < DistSymbols; ++s)
    cost += std::uint64_t(freq.dist[s]) * (distLengths[s] + DistExtra[s]);
  const std::uint64_t storedCost =
      8 * (rawBytes + 5 * std::max<std::size_t>(1, (rawBytes + StoredMax - 1) / StoredMax)) + 7;
  if (storedCost < cost) {
    std::size_t done = 0;
    do {
      const std::size_t n = std::min(StoredMax, rawBytes - done);
      const bool end = final && done + n == rawBytes;
      bits.Put(end ? 1 : 0, 3);
      bits.Align();
      const std::uint8_t head[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n),
                                    std::uint8_t(~n >> 8)};
      bits.Bytes(head, 4);
      if (n > 0) {
        const std::uint8_t* bytes = raw(done, n);
        if (bytes == nullptr) return false;
        bits.Bytes(bytes, n);
      }
      done += n;
    } while (done < rawBytes);
    return true;
  }

  std::uint16_t litLenCodes[LitLenSymbols], distCodes[DistSymbols], clCodes[CodeLengthSymbols];
  BuildCodes(litLenLengths, LitLenSymbols, litLenCodes);
  BuildCodes(distLengths, DistSymbols, distCodes);
  BuildCodes(clLengths, CodeLengthSymbols, clCodes);
  bits.Put(final ? 1 : 0, 1);
  bits.Put(2, 2); // dynamic Huffman codes
  bits.Put(std::uint64_t(hlit - 257), 5);
  bits.Put(std::uint64_t(hdist - 1), 5);
  bits.Put(std::uint64_t(hclen - 4), 4);
  for (int k = 0; k < hclen; ++k)
    bits.Put(clLengths[CodeLengthOrder[k]], 3);
  for (int r = 0; r < runs; ++r) {
    const int s = rle[r][0];
    bits.Put(clCodes[s], clLengths[s]);
    if (s >= 16) bits.Put(rle[r][1], s == 16 ? 2 : s == 17 ? 3 : 7);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Token t = tokens[k];
    if (t.dist == 0) {
      bits.Put(litLenCodes[t.length], litLenLengths[t.length]);
      continue;
    }
    const LengthCode& lc = tables.length[t.length];
    bits.Put(litLenCodes[lc.symbol], litLenLengths[lc.symbol]);
    bits.Put(lc.extraValue, lc.extraBits);
    const int ds = tables.DistSymbol(t.dist);
    bits.Put(distCodes[ds], distLengths[ds]);
    bits.Put(std::uint64_t(t.dist - DistBase[ds]), DistExtra[ds]);
  }
  bits.Put(litLenCodes[EndOfBlock], litLenLengths[EndOfBlock]);
  return true;
}

// The tokens of one block, the hash table of last positions and the chains, and a streaming
// coder's window: kept by each thread for the next stream, as they take longer to fault in
// than a small image takes to compress.
struct Scratch {
  std::vector<Token> tokens = std::vector<Token>(BlockTokens);
  std::vector<std::uint32_t> head = std::vector<std::uint32_t>(std::size_t(1) << HashBits);
  std::vector<std::uint32_t> prev = std::vector<std::uint32_t>(Window);
  std::vector<std::uint8_t> window; // a BrickDeflater's data
  bool busy = false;                // a coder on this thread holds it
};

thread_local Scratch threadScratch;

std::uint32_t Hash4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - HashBits);
}

struct Match {
  std::size_t length = 0;
  std::size_t dist = 0;
};

} // namespace

// The coder's state between pieces of data. Positions count from the stream's first byte (the
// history's, for DeflateBrickRows); the bytes from origin on are at base. A position is coded
// only once the data reach Margin bytes beyond it, or once no more follow, so that every search
// sees the bytes it would see with all the data at once: the stream is the same however the
// data are cut.
class BrickCoder {
public:
  // Every look from a position reaches less far than this: a match of MaxMatch one byte later,
  // and the 4 bytes hashed at a match's last position.
  static constexpr std::size_t Margin = MaxMatch + 8;

  BrickCoder(Scratch& scratch, std::size_t rowBytes, std::uint8_t* out, std::size_t room,
             const BrickRefill* refill)
      : tokens_(scratch.tokens.data()), head_(scratch.head.data()), prev_(scratch.prev.data()),
        rowDist_(rowBytes <= Window ? rowBytes : 0), out_(out), bits_(out, room), refill_(refill) {
    std::fill(scratch.head.begin(), scratch.head.end(), 0u); // positions + 1; 0 for none
  }

  // The data from origin on are now at base, up to end (exclusive); ended: no more follow.
  void See(const std::uint8_t* base, std::size_t origin, std::size_t end, bool ended) {
    base_ = base;
    origin_ = origin;
    end_ = end;
    ended_ = ended;
  }

  // Takes the bytes before start as history: matches may reach into its last window.
  void StartAt(std::size_t start) {
    for (std::size_t q = start > Window ? start - Window : 0; q + 4 <= start; ++q)
      Insert(q);
    p_ = blockStart_ = start;
  }

  // The earliest position the coder reads again: a window before the next one to code.
  std::size_t Needed() const { return p_ > Window ? p_ - Window : 0; }

  // Codes every position the data seen so far allow.
  void Run() {
    while (p_ < end_ && (ended_ || p_ + Margin <= end_)) {
      if (count_ + 2 > BlockTokens) FlushBlock(false);
      if (!matchReady_) match_ = Longest(p_);
      matchReady_ = false;
      if (match_.length == 0) {
        Literal(p_++);
        continue;
      }
      if (match_.length < LazyBelow && p_ + 1 < end_) {
        const Match later = Longest(p_ + 1);
        if (later.length > match_.length) {
          Literal(p_++);
          match_ = later;
          matchReady_ = true;
          continue;
        }
      }
      tokens_[count_++] = {std::uint16_t(match_.length), std::uint16_t(match_.dist)};
      ++freq_.litLen[tables.length[match_.length].symbol];
      ++freq_.dist[tables.DistSymbol(int(match_.dist))];
      if (match_.length < InsertBelow)
        for (std::size_t q = p_ + 1; q < p_ + match_.length && q + 4 <= end_; ++q)
          Insert(q);
      p_ += match_.length;
    }
  }

  // After the last data: the last block, then the stream's end (last) or a sync flush, an
  // empty stored block on a byte boundary after which more deflate data may follow. The bytes
  // written, or 0 when the room was too small or a stored block's bytes could not be had.
  std::size_t Finish(bool last) {
    if (count_ > 0 || last) FlushBlock(last);
    if (!last) {
      bits_.Put(0, 3);
      bits_.Align();
      const std::uint8_t empty[4] = {0, 0, 0xFF, 0xFF};
      bits_.Bytes(empty, 4);
    } else {
      bits_.Align();
    }
    if (bits_.Failed() || failed_) return 0;
    return std::size_t(bits_.At() - out_);
  }

private:
  const std::uint8_t* At(std::size_t position) const { return base_ + (position - origin_); }

  void Insert(std::size_t q) {
    std::uint32_t& slot = head_[Hash4(At(q))];
    prev_[q & (Window - 1)] = slot;
    slot = std::uint32_t(q + 1);
  }

  Match Longest(std::size_t p) {
    Match best;
    const std::size_t limit = std::min(MaxMatch, end_ - p);
    if (limit < MinMatch) return best;
    const std::uint8_t* const here = At(p);
    const auto consider = [&](std::size_t d) {
      if (d == 0 || d > p || d > Window) return;
      const std::size_t n = MatchLength(here, here - d, limit);
      if (n > best.length) best = {n, d};
    };
    consider(BrickBytes);
    if (best.length < limit) consider(rowDist_);
    if (limit < 4) return best.length < MinMatch ? Match{} : best; // too short to hash
    std::uint32_t cand = head_[Hash4(here)];
    for (int depth = 0; depth < ChainDepth && best.length < limit && cand != 0; ++depth) {
      const std::size_t q = cand - 1;
      if (p - q > Window) break;
      consider(p - q);
      cand = prev_[q & (Window - 1)];
    }
    Insert(p);
    if (best.length < MinMatch) best = {};
    return best;
  }

  void Literal(std::size_t at) {
    const std::uint8_t value = *At(at);
    tokens_[count_++] = {value, 0};
    ++freq_.litLen[value];
  }

  void FlushBlock(bool final) {
    ++freq_.litLen[EndOfBlock];
    const std::size_t start = blockStart_;
    const RawBytes raw = [&](std::size_t at, std::size_t n) -> const std::uint8_t* {
      if (start + at >= origin_) return At(start + at);
      if (refill_ == nullptr || !*refill_) return nullptr;
      stored_.resize(n);
      return (*refill_)(start + at, n, stored_.data()) ? stored_.data() : nullptr;
    };
    if (!WriteBlock(bits_, tokens_, count_, freq_, raw, p_ - blockStart_, final)) failed_ = true;
    freq_ = Block{};
    count_ = 0;
    blockStart_ = p_;
  }

  Token* const tokens_;
  std::uint32_t* const head_;
  std::uint32_t* const prev_;
  const std::size_t rowDist_; // a match one row back, when a row fits the window
  std::uint8_t* const out_;
  BitWriter bits_;
  const BrickRefill* const refill_; // null: every byte stays held
  const std::uint8_t* base_ = nullptr;
  std::size_t origin_ = 0, end_ = 0;
  bool ended_ = false;
  std::size_t p_ = 0, blockStart_ = 0, count_ = 0;
  Block freq_;
  Match match_;
  bool matchReady_ = false; // match_ is already the longest at p_
  bool failed_ = false;
  std::vector<std::uint8_t> stored_; // a stored block's piece, made again by refill
};

std::size_t BrickDeflateBound(std::size_t dataBytes) {
  // Every block is at most its stored form: 5 bytes a stored block of 65535 bytes, a byte of
  // padding before each, and the sync flush or final block after.
  return dataBytes + 6 * (dataBytes / StoredMax + 2) * 2 + 16;
}

std::size_t DeflateBrickRows(std::span<const std::uint8_t> all, std::size_t start,
                             std::size_t rowBytes, bool last, std::uint8_t* out, std::size_t room) {
  // A BrickDeflater on this thread holds the thread's scratch meanwhile.
  const std::unique_ptr<Scratch> own = threadScratch.busy ? std::make_unique<Scratch>() : nullptr;
  BrickCoder coder(own ? *own : threadScratch, rowBytes, out, room, nullptr);
  coder.See(all.data(), 0, all.size(), true);
  coder.StartAt(start);
  coder.Run();
  return coder.Finish(last);
}

// The thread's scratch while this deflater holds it, or one of its own.
struct BrickDeflater::State {
  State(std::size_t rowBytes, std::uint8_t* out, std::size_t room, BrickRefill refillBytes)
      : own(threadScratch.busy ? std::make_unique<Scratch>() : nullptr),
        scratch(own ? *own : threadScratch), refill(std::move(refillBytes)),
        coder(scratch, rowBytes, out, room, &refill) {
    scratch.busy = true;
  }
  ~State() {
    if (!own) scratch.busy = false;
  }
  std::unique_ptr<Scratch> own;
  Scratch& scratch;
  BrickRefill refill;
  BrickCoder coder;
  std::size_t origin = 0; // the position of window's first byte
  std::size_t end = 0;    // of the data given
  std::size_t adding = 0; // bytes Extend made room for
};

BrickDeflater::BrickDeflater(std::size_t rowBytes, std::uint8_t* out, std::size_t room,
                             BrickRefill refill)
    : state_(std::make_unique<State>(rowBytes, out, room, std::move(refill))) {}

BrickDeflater::~BrickDeflater() = default;

std::uint8_t* BrickDeflater::Extend(std::size_t size) {
  State& s = *state_;
  std::vector<std::uint8_t>& window = s.scratch.window;
  // What the coder reads again moves to the front once what it is done with could take the
  // piece, or the piece would not fit; the room after it grows when too small. The window
  // holds no more than that, whatever room the thread kept from earlier streams.
  const std::size_t keep = std::max(s.origin, s.coder.Needed());
  if (keep - s.origin >= size || s.end - s.origin + size > window.size()) {
    if (s.end > keep) std::memmove(window.data(), window.data() + (keep - s.origin), s.end - keep);
    s.origin = keep;
    if (s.end - s.origin + size > window.size()) window.resize(s.end - s.origin + size);
  }
  s.adding = size;
  return window.data() + (s.end - s.origin);
}

void BrickDeflater::Compress() {
  State& s = *state_;
  s.end += s.adding;
  s.adding = 0;
  s.coder.See(s.scratch.window.data(), s.origin, s.end, false);
  s.coder.Run();
}

void BrickDeflater::EndHistory() {
  State& s = *state_;
  s.end += s.adding;
  s.adding = 0;
  s.coder.See(s.scratch.window.data(), s.origin, s.end, false);
  s.coder.StartAt(s.end);
}

std::size_t BrickDeflater::Finish(bool last) {
  State& s = *state_;
  s.coder.See(s.scratch.window.data(), s.origin, s.end, true);
  s.coder.Run();
  return s.coder.Finish(last);
}

} // namespace vodu::frames
