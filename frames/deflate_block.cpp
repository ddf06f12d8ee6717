/*
 * Turns literal and match tokens into one deflate block. WriteBlock derives Huffman code lengths
 * from the symbol counts, run-length codes those lengths for the block's header and adds up the
 * bit cost before it writes anything, so choosing stored bytes instead needs no undoing.
 * BuildLengths serves all three alphabets (literals with lengths, distances, and the code lengths
 * themselves), and BuildCodes makes its result into the bit patterns sent. The counts must cover
 * every token and the end of the block, because a symbol counted as zero may have no code.
 */
#include "frames/deflate_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vodu::frames {
namespace {

constexpr int CodeLengthSymbols = 19;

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

// Filled during static initialization and only read afterwards, so threads can share it without a
// lock.
const SymbolTables tables;

// Code lengths of at most maxBits for the symbols' frequencies, with a complete code: at least
// two symbols get a length (a symbol of frequency 0 gets one when fewer are used).
void BuildLengths(const std::uint32_t* freq, int symbols, int maxBits, std::uint8_t* lengths) {
  std::array<std::pair<std::uint32_t, int>, LitLenSymbols> order;
  int used = 0;
  for (int s = 0; s < symbols; ++s)
    if (freq[s] != 0) order[std::size_t(used++)] = {freq[s], s};
  // Unused symbols join with weight 1 until there are two. A block without matches thus gives
  // distance symbols 0 and 1 one bit each.
  for (int s = 0; used < 2; ++s)
    if (freq[s] == 0) order[std::size_t(used++)] = {1, s};
  std::sort(order.begin(), order.begin() + used);
  // Moffat and Katajainen's in-place minimum-redundancy lengths over the ascending weights.
  std::array<std::uint32_t, LitLenSymbols> a;
  for (int k = 0; k < used; ++k)
    a[std::size_t(k)] = order[std::size_t(k)].first;
  const int n = used;
  // From here one array holds three things: parent indices below root, weights of unmerged nodes
  // from root up to next, and leaf weights from leaf on. A new node never overwrites an unread
  // leaf, because next stays below leaf.
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[std::size_t(root)] < a[std::size_t(leaf)]) {
      a[std::size_t(next)] = a[std::size_t(root)];
      a[std::size_t(root++)] = std::uint32_t(next);
    } else {
      a[std::size_t(next)] = a[std::size_t(leaf++)];
    }
    // The second child needs the root < next test: once the first child took the last finished
    // node, a[root] is the node being built.
    if (leaf >= n || (root < next && a[std::size_t(root)] < a[std::size_t(leaf)])) {
      a[std::size_t(next)] += a[std::size_t(root)];
      a[std::size_t(root++)] = std::uint32_t(next);
    } else {
      a[std::size_t(next)] += a[std::size_t(leaf++)];
    }
  }
  // Node n - 2 is the tree's root, at depth 0. Parents have higher indices than their children, so
  // going down turns each parent index into a depth.
  a[std::size_t(n - 2)] = 0;
  for (int next = n - 3; next >= 0; --next)
    a[std::size_t(next)] = a[a[std::size_t(next)]] + 1;
  int avail = 1, usedNodes = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  // At each depth, slots not taken by inner nodes are leaves, filled in from the most frequent
  // symbol down. Weights 1, 1, 2, 4 end as lengths 3, 3, 2, 1.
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
  // The code space used, in units of one maxBits-long code; a complete code uses exactly 1 <<
  // maxBits.
  std::uint32_t total = 0;
  for (int b = maxBits; b > 0; --b)
    total += std::uint32_t(count[b]) << (maxBits - b);
  // Each round takes one symbol from the limit and pairs it with a shorter code that grows by a
  // bit, which frees exactly one unit. With a limit of 3, lengths 1, 2, 3, 4, 4 are first cut to
  // 1, 2, 3, 3, 3 (total 9) and then become 1, 3, 3, 3, 3 (total 8).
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
  // The order is ascending by frequency, so the longest codes go to the rarest symbols.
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
  // Symbols without a code must not take up code space, or every first code below would shift.
  count[0] = 0;
  int next[16] = {};
  // next[b] is the first code of length b. Lengths 2, 1, 3, 3 give 10, 0, 110, 111 before the bits
  // are reversed.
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

} // namespace

SymbolTables::SymbolTables() {
  for (int s = 0; s < 29; ++s)
    for (int len = LengthBase[s]; len < (s == 28 ? 259 : LengthBase[s + 1]); ++len)
      length[len] = {std::uint16_t(257 + s), LengthExtra[s], std::uint16_t(len - LengthBase[s])};
  length[258] = {285, 0, 0};
  for (int s = 0; s < 30; ++s)
    for (int d = DistBase[s]; d < (s == 29 ? 32769 : DistBase[s + 1]); ++d) {
      // Above 256 each symbol spans a multiple of 128 distances, so one entry serves 128 of them:
      // distances 257 to 384 all land on entry 258.
      if (d <= 256)
        dist[d - 1] = std::uint8_t(s);
      else
        dist[256 + ((d - 1) >> 7)] = std::uint8_t(s);
    }
}

// A true result does not mean the output fitted: running out of room shows only in bits.Failed().
bool WriteBlock(BitWriter& bits, const Token* tokens, std::size_t count, const BlockCounts& freq,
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
  // Joined without a gap, so a run may cross from the first list into the second.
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
      // 140 zeros become one symbol 18 for 138 of them, and the two left over, too few for symbol
      // 17, are sent singly below.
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
      // The length itself goes first, since 16 can only repeat what came before. Nine 8s become 8,
      // a repeat of six, 8, 8.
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
  // These lengths are sent in 3 bits each, hence the limit of 7.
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
  // An upper estimate in bits: 5 bytes of framing for each stored block, at least one block even
  // without data, and up to 7 bits of padding. 70000 bytes take two blocks, so 8 * 70010 + 7 =
  // 560087.
  const std::uint64_t storedCost =
      8 * (rawBytes + 5 * std::max<std::size_t>(1, (rawBytes + StoredMax - 1) / StoredMax)) + 7;
  if (storedCost < cost) {
    std::size_t done = 0;
    do {
      const std::size_t n = std::min(StoredMax, rawBytes - done);
      const bool end = final && done + n == rawBytes;
      bits.Put(end ? 1 : 0, 3);
      // The length field must start on a byte boundary, and Bytes copies past any bits still
      // pending in the writer, so they have to be flushed first.
      bits.Align();
      const std::uint8_t head[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n),
                                    std::uint8_t(~n >> 8)};
      bits.Bytes(head, 4);
      if (n > 0) {
        const std::uint8_t* bytes = raw(done, n);
        // The stored block's header is already out by now, so after a failure the output cannot be
        // continued.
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
    // Length 20 at distance 300 is sent as symbol 269 with extra value 1 in 2 bits, then distance
    // symbol 16 with extra value 43 in 7 bits.
    const LengthCode& lc = tables.length[t.length];
    bits.Put(litLenCodes[lc.symbol], litLenLengths[lc.symbol]);
    bits.Put(lc.extraValue, lc.extraBits);
    const int ds = tables.DistSymbol(t.dist);
    bits.Put(distCodes[ds], distLengths[ds]);
    bits.Put(std::uint64_t(t.dist - DistBase[ds]), DistExtra[ds]);
  }
  // No alignment follows: the next block continues within the same byte, and the caller must call
  // Align after the last one to flush the pending bits.
  bits.Put(litLenCodes[EndOfBlock], litLenLengths[EndOfBlock]);
  return true;
}

} // namespace vodu::frames
