#include "frames/brick_deflate.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frames/deflate_block.h"

namespace vodu::frames {
namespace {

constexpr std::size_t Window = 32768; // bytes a match may reach back
constexpr std::size_t MinMatch = 3;
constexpr std::size_t MaxMatch = MaxMatchLength;
constexpr std::size_t BrickBytes = 64; // 16 pixels of 4 bytes
// A match shorter than this is checked against the one a byte later (zlib's lazy matching).
constexpr std::size_t LazyBelow = 32;
// Positions inside a match shorter than this go into the hash chains too; inside longer ones
// (runs of bricks) they would cost a probe a byte for repeats the 64-byte test finds anyway.
constexpr std::size_t InsertBelow = 64;
constexpr int ChainDepth = 16;                            // candidates tried from the chain
constexpr std::size_t BlockTokens = std::size_t(1) << 16; // a block's Huffman codes fit them

constexpr int HashBits = 15;

const SymbolTables tables;

// How many bytes a and b have in common from their start, at most limit: 16 at a time where
// the processor compares that many at once (a run of repeated bricks is matched to 258).
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
#if defined(__SSE2__)
  while (n + 16 <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFFu) return n + std::size_t(__builtin_ctz(~same));
    n += 16;
  }
#endif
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

  // A position the lazy look-ahead hashed is offered again by the match that follows; linking
  // it to itself would end its chain there, cutting off every older candidate of that hash.
  void Insert(std::size_t q) {
    std::uint32_t& slot = head_[Hash4(At(q))];
    if (slot == q + 1) return;
    prev_[q & (Window - 1)] = slot;
    slot = std::uint32_t(q + 1);
  }

  Match Longest(std::size_t p) {
    Match best;
    const std::size_t limit = std::min(MaxMatch, end_ - p);
    if (limit < MinMatch) return best;
    const std::uint8_t* const here = At(p);
    // A candidate can only be longer than the best so far if it also has the best's next
    // byte: that one byte rules out most of a chain without comparing from the start.
    const auto consider = [&](std::size_t d) {
      if (d == 0 || d > p || d > Window) return;
      if (here[best.length] != (here - d)[best.length]) return;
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
    freq_ = BlockCounts{};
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
  BlockCounts freq_;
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
