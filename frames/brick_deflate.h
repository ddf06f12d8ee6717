// A deflate compressor for a mosaic's filtered rows, which finds their repeats where they are
// instead of searching for them.
//
// Every brick is 16 pixels (64 bytes) of a row, and with the Up filter a brick's rows below its
// first are the template's shading steps alone (the brick's colour cancels), so most of a row
// is the 64 bytes before it again; bricks of one colour side by side repeat in every row. The
// compressor tries at each position a match 64 bytes back, one row back and up to 16 earlier
// places its 4 bytes were seen (hash chains), takes the longest, looks one byte ahead when it
// is short, and codes each block of 65536 symbols with Huffman codes made for it (or stores it
// when that is smaller). Positions inside long matches are not hashed: a run of repeated
// bricks costs one 8-byte comparison per 8 bytes, where libdeflate hashes every byte it passes
// over. On mosaics of the sample, test cards and testsrc2 this gives libdeflate level 7's
// bytes (0.97 to 1.01 of them) in a third of its time; on grain, whose bricks all differ,
// libdeflate's lazy search stays 2 to 6 % smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace vodu::frames {

// The most bytes DeflateBrickRows writes for this many bytes of data.
std::size_t BrickDeflateBound(std::size_t dataBytes);

// Compresses all[start ..] as raw deflate into out (BrickDeflateBound(all.size() - start)
// bytes of room), with all[.. start] as the stream's earlier bytes that matches may reach
// back into (only the last 32 KiB count). rowBytes: the length of one filtered row (matches
// one row back are tried when it is at most 32 KiB). last: the stream ends here (the last
// block is marked final); otherwise it ends with a sync flush, an empty stored block on a byte
// boundary, so that more deflate data may follow. Returns the bytes written, or 0 when the
// room is too small. Safe on several threads at once.
std::size_t DeflateBrickRows(std::span<const std::uint8_t> all, std::size_t start,
                             std::size_t rowBytes, bool last, std::uint8_t* out, std::size_t room);

// Writes the data bytes [from, from + size) into out once more, for a stored block whose bytes
// a BrickDeflater no longer holds (data that do not compress); false when it cannot.
using BrickRefill = std::function<bool(std::size_t from, std::size_t size, std::uint8_t* out)>;

// The brick coder over data given a piece at a time, holding only their last window and the
// piece (so the data need not be in memory at once, nor leave the cache): the same stream as
// DeflateBrickRows(all, start, rowBytes, last, out, room) over all of them, however they are
// cut, where the data given before EndHistory are all[.. start].
// The first on a thread uses the thread's kept memory; another made while it lives takes its
// own.
class BrickDeflater {
public:
  BrickDeflater(std::size_t rowBytes, std::uint8_t* out, std::size_t room, BrickRefill refill);
  ~BrickDeflater();
  BrickDeflater(const BrickDeflater&) = delete;
  BrickDeflater& operator=(const BrickDeflater&) = delete;

  // Room for the next size bytes of data, which the caller writes there before Compress.
  std::uint8_t* Extend(std::size_t size);

  // Codes what the data given so far allow; the rest waits for more data or Finish.
  void Compress();

  // The data given so far are the stream's history, not coded: matches may reach back into
  // their last window. Before the first Compress.
  void EndHistory();

  // Ends the stream after the last data with a final block (last), or with a sync flush after
  // which more deflate data may follow: the bytes written, or 0 when the room is too small or
  // refill failed.
  std::size_t Finish(bool last = true);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace vodu::frames
