#include "frames/brick_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// One block of tokens, coded with its own Huffman codes, or stored when that is smaller.
void WriteBlock(BitWriter& bits, const Token* tokens, std::size_t count, const Block& freq,
                const std::uint8_t* raw, std::size_t rawBytes, bool final) {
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
      bits.Bytes(raw + done, n);
      done += n;
    } while (done < rawBytes);
    return;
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
}

// The per-thread tokens of one block and the hash table of last positions.
struct Scratch {
  std::vector<Token> tokens = std::vector<Token>(BlockTokens);
  std::vector<std::uint32_t> head = std::vector<std::uint32_t>(std::size_t(1) << HashBits);
  std::vector<std::uint32_t> prev = std::vector<std::uint32_t>(Window);
};

thread_local Scratch scratch;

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

std::size_t BrickDeflateBound(std::size_t dataBytes) {
  // Every block is at most its stored form: 5 bytes a stored block of 65535 bytes, a byte of
  // padding before each, and the sync flush or final block after.
  return dataBytes + 6 * (dataBytes / StoredMax + 2) * 2 + 16;
}

std::size_t DeflateBrickRows(std::span<const std::uint8_t> all, std::size_t start,
                             std::size_t rowBytes, bool last, std::uint8_t* out, std::size_t room) {
  const std::uint8_t* const base = all.data();
  const std::size_t end = all.size();
  Token* const tokens = scratch.tokens.data();
  std::uint32_t* const head = scratch.head.data();
  std::fill(scratch.head.begin(), scratch.head.end(), 0u); // positions + 1; 0 for none
  const std::size_t rowDist = rowBytes <= Window ? rowBytes : 0;
  BitWriter bits(out, room);

  // Seeds the table with the history's last window, so matches reach across the seam.
  std::uint32_t* const prev = scratch.prev.data();
  // A position the lazy look-ahead hashed is offered again by the match that follows; linking
  // it to itself would end its chain there, cutting off every older candidate of that hash.
  const auto insert = [&](std::size_t q) {
    std::uint32_t& slot = head[Hash4(base + q)];
    if (slot == q + 1) return;
    prev[q & (Window - 1)] = slot;
    slot = std::uint32_t(q + 1);
  };
  for (std::size_t q = start > Window ? start - Window : 0; q + 4 <= start; ++q)
    insert(q);

  const auto longest = [&](std::size_t p) {
    Match best;
    const std::size_t limit = std::min(MaxMatch, end - p);
    if (limit < MinMatch) return best;
    const auto consider = [&](std::size_t d) {
      if (d == 0 || d > p || d > Window) return;
      const std::size_t n = MatchLength(base + p, base + p - d, limit);
      if (n > best.length) best = {n, d};
    };
    consider(BrickBytes);
    if (best.length < limit) consider(rowDist);
    if (limit < 4) return best.length < MinMatch ? Match{} : best; // too short to hash
    std::uint32_t cand = head[Hash4(base + p)];
    for (int depth = 0; depth < ChainDepth && best.length < limit && cand != 0; ++depth) {
      const std::size_t q = cand - 1;
      if (p - q > Window) break;
      consider(p - q);
      cand = prev[q & (Window - 1)];
    }
    insert(p);
    if (best.length < MinMatch) best = {};
    return best;
  };

  std::size_t p = start, blockStart = start, count = 0;
  Block freq;
  const auto flushBlock = [&](bool final) {
    ++freq.litLen[EndOfBlock];
    WriteBlock(bits, tokens, count, freq, base + blockStart, p - blockStart, final);
    freq = Block{};
    count = 0;
    blockStart = p;
  };
  const auto literal = [&](std::size_t at) {
    tokens[count++] = {base[at], 0};
    ++freq.litLen[base[at]];
  };

  Match match = p < end ? longest(p) : Match{};
  while (p < end) {
    if (count + 2 > BlockTokens) flushBlock(false);
    if (match.length == 0) {
      literal(p++);
      match = p < end ? longest(p) : Match{};
      continue;
    }
    if (match.length < LazyBelow && p + 1 < end) {
      const Match later = longest(p + 1);
      if (later.length > match.length) {
        literal(p++);
        match = later;
        continue;
      }
    }
    tokens[count++] = {std::uint16_t(match.length), std::uint16_t(match.dist)};
    ++freq.litLen[tables.length[match.length].symbol];
    ++freq.dist[tables.DistSymbol(int(match.dist))];
    if (match.length < InsertBelow)
      for (std::size_t q = p + 1; q < p + match.length && q + 4 <= end; ++q)
        insert(q);
    p += match.length;
    match = p < end ? longest(p) : Match{};
  }
  if (count > 0 || last) flushBlock(last);
  if (!last) {
    // The sync flush: an empty stored block.
    bits.Put(0, 3);
    bits.Align();
    const std::uint8_t empty[4] = {0, 0, 0xFF, 0xFF};
    bits.Bytes(empty, 4);
  } else {
    bits.Align();
  }
  if (bits.Failed()) return 0;
  return std::size_t(bits.At() - out);
}

} // namespace vodu::frames
