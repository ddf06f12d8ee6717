// The brick coder: raw deflate that zlib inflates back to the bytes, whole or in pieces that
// reach back into the bytes before them, within its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "frames/brick_deflate.h"
#include "frames/deflate_bands.h"
#include "tests/support/png_chunks.h"

namespace vodu::frames {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows of rowBytes: a filter byte, then bricks of 64 bytes that repeat their left neighbour
// unless a random draw under changePercent gives the brick fresh bytes; noise 0 keeps the
// fresh bricks' bytes small (residual-like), 256 makes them uniform.
Bytes BrickRows(std::size_t rows, std::size_t rowBytes, int changePercent, int noise,
                unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(rows * rowBytes);
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = data.data() + y * rowBytes;
    row[0] = 2;
    for (std::size_t x = 1; x < rowBytes; x += 64) {
      const bool fresh = x == 1 || int(random() % 100) < changePercent;
      for (std::size_t i = x; i < std::min(rowBytes, x + 64); ++i)
        row[i] =
            fresh ? std::uint8_t(noise == 256 ? random() : random() % (noise + 1)) : row[i - 64];
    }
  }
  return data;
}

// A zlib stream around raw deflate, so the test support's inflater can read it.
Bytes ZlibAround(const Bytes& raw, const Bytes& data) {
  const auto header = ZlibHeader(6);
  const auto trailer = ZlibTrailer(std::uint32_t(adler32(1, data.data(), uInt(data.size()))));
  Bytes stream(header.size() + raw.size() + trailer.size());
  std::copy(header.begin(), header.end(), stream.begin());
  std::copy(raw.begin(), raw.end(), stream.begin() + std::ptrdiff_t(header.size()));
  std::copy(trailer.begin(), trailer.end(), stream.end() - std::ptrdiff_t(trailer.size()));
  return stream;
}

Bytes Compressed(const Bytes& all, std::size_t start, std::size_t rowBytes, bool last) {
  Bytes out(BrickDeflateBound(all.size() - start));
  const std::size_t size = DeflateBrickRows(all, start, rowBytes, last, out.data(), out.size());
  EXPECT_NE(size, 0u);
  out.resize(size);
  return out;
}

struct Case {
  const char* name;
  std::size_t rows, rowBytes;
  int changePercent, noise;
};

TEST(BrickDeflate, InflatesBackToTheRowsWithinItsBound) {
  // Rows shorter and longer than the window, blocks of many symbols (long rows of repeats),
  // stored blocks (uniform bytes), a tail shorter than a match and nothing at all.
  for (const Case c :
       {Case{"repeats", 200, 4097, 10, 4}, Case{"few repeats", 90, 1025, 90, 20},
        Case{"uniform", 40, 20481, 100, 256}, Case{"long rows", 12, 40001, 5, 8},
        Case{"tiny", 1, 3, 0, 8}, Case{"one row", 1, 65, 0, 255}, Case{"empty", 0, 65, 0, 8}}) {
    const Bytes data = BrickRows(c.rows, c.rowBytes, c.changePercent, c.noise, 7);
    const Bytes raw = Compressed(data, 0, c.rowBytes, true);
    EXPECT_LE(raw.size(), BrickDeflateBound(data.size())) << c.name;
    Bytes inflated;
    ASSERT_TRUE(testing::InflateZlib(ZlibAround(raw, data), data.size() + 1, inflated)) << c.name;
    EXPECT_TRUE(inflated == data) << c.name;
    if (c.changePercent <= 10 && data.size() > 10000) {
      EXPECT_LT(raw.size() * 8, data.size() + 64) << c.name;
    }
  }
}

TEST(BrickDeflate, PiecesReachBackAndJoinIntoOneStream) {
  // Pieces end with a sync flush and take the bytes before them as their history: laid end to
  // end they inflate to the whole, and they are far smaller than pieces without history. Each
  // row repeats the one two above it but for every 97th byte, 16 KiB back.
  const std::size_t rowBytes = 8193;
  Bytes data = BrickRows(64, rowBytes, 100, 256, 11);
  for (std::size_t i = 2 * rowBytes; i < data.size(); ++i)
    if (i % 97 != 0) data[i] = data[i - 2 * rowBytes];
  for (int pieces : {1, 2, 7, 64}) {
    Bytes joined, cold;
    for (int k = 0; k < pieces; ++k) {
      const std::size_t first = data.size() * std::size_t(k) / std::size_t(pieces);
      const std::size_t end = data.size() * std::size_t(k + 1) / std::size_t(pieces);
      const Bytes upTo(data.begin(), data.begin() + std::ptrdiff_t(end));
      const Bytes piece = Compressed(upTo, first, rowBytes, k == pieces - 1);
      joined.insert(joined.end(), piece.begin(), piece.end());
      const Bytes alone(data.begin() + std::ptrdiff_t(first), data.begin() + std::ptrdiff_t(end));
      const Bytes coldPiece = Compressed(alone, 0, rowBytes, k == pieces - 1);
      cold.insert(cold.end(), coldPiece.begin(), coldPiece.end());
    }
    Bytes inflated;
    ASSERT_TRUE(testing::InflateZlib(ZlibAround(joined, data), data.size() + 1, inflated))
        << pieces << " pieces";
    EXPECT_TRUE(inflated == data) << pieces << " pieces";
    if (pieces == 64) {
      EXPECT_LT(joined.size() * 2, cold.size());
    }
  }
}

// The data through a BrickDeflater in pieces of piece bytes (the last one shorter), with refill
// reading the data again; refills counts its calls. The first start bytes go in first as the
// history; the stream ends with a final block (last) or a sync flush.
Bytes Streamed(const Bytes& data, std::size_t rowBytes, std::size_t piece, int& refills,
               bool refillFails = false, std::size_t start = 0, bool last = true) {
  Bytes out(BrickDeflateBound(data.size()));
  BrickDeflater deflater(rowBytes, out.data(), out.size(),
                         [&](std::size_t from, std::size_t size, std::uint8_t* to) {
                           ++refills;
                           if (refillFails || from + size > data.size()) return false;
                           std::copy_n(data.begin() + std::ptrdiff_t(from), size, to);
                           return true;
                         });
  if (start > 0) {
    std::copy_n(data.begin(), start, deflater.Extend(start));
    deflater.EndHistory();
  }
  for (std::size_t at = start; at < data.size(); at += piece) {
    const std::size_t size = std::min(piece, data.size() - at);
    std::copy_n(data.begin() + std::ptrdiff_t(at), size, deflater.Extend(size));
    deflater.Compress();
  }
  out.resize(deflater.Finish(last));
  return out;
}

TEST(BrickDeflate, PiecesOfAnySizeGiveTheWholeDatasStream) {
  // Pieces of a byte, under and over the coder's look-ahead and the window, a row, and more than
  // a block's symbols; uniform bytes make stored blocks whose start has left the window, which
  // are made again from refill.
  for (const Case c : {Case{"repeats", 300, 4097, 10, 4}, Case{"few repeats", 60, 1025, 90, 20},
                       Case{"uniform", 12, 20481, 100, 256}, Case{"tiny", 1, 3, 0, 8},
                       Case{"empty", 0, 65, 0, 8}}) {
    const Bytes data = BrickRows(c.rows, c.rowBytes, c.changePercent, c.noise, 5);
    const Bytes whole = Compressed(data, 0, c.rowBytes, true);
    for (std::size_t piece : {std::size_t(1), std::size_t(265), std::size_t(266), c.rowBytes,
                              std::size_t(40000), std::size_t(70001), data.size() + 1}) {
      if (piece == 1 && data.size() > 100000) continue; // a byte at a time: the small cases
      int refills = 0;
      EXPECT_TRUE(Streamed(data, c.rowBytes, piece, refills) == whole)
          << c.name << ", pieces of " << piece;
      if (std::string_view(c.name) == "uniform" && piece < 70001) {
        EXPECT_GT(refills, 0) << piece;
      }
      if (std::string_view(c.name) == "repeats") {
        EXPECT_EQ(refills, 0) << piece;
      }
    }
  }
}

TEST(BrickDeflate, PiecesAfterAHistoryGiveThePiecesStream) {
  // A band's stream: the bytes before it as history, and a final block or a sync flush.
  const Bytes data = BrickRows(120, 4097, 20, 6, 13);
  for (std::size_t start : {std::size_t(100), std::size_t(4097 * 9), std::size_t(100000)})
    for (bool last : {false, true})
      for (std::size_t piece : {std::size_t(266), std::size_t(70001)}) {
        int refills = 0;
        EXPECT_TRUE(Streamed(data, 4097, piece, refills, false, start, last) ==
                    Compressed(data, start, 4097, last))
            << start << (last ? ", last" : "") << ", pieces of " << piece;
      }
}

TEST(BrickDeflate, AStoredBlockThatCannotBeMadeAgainFailsTheStream) {
  const Bytes data = BrickRows(12, 20481, 100, 256, 9);
  int refills = 0;
  EXPECT_TRUE(Streamed(data, 20481, 4096, refills, true).empty());
  EXPECT_GT(refills, 0);
}

TEST(BrickDeflate, TooLittleRoomIsRefused) {
  const Bytes data = BrickRows(20, 1025, 100, 256, 3);
  Bytes out(BrickDeflateBound(data.size()));
  const std::size_t size = DeflateBrickRows(data, 0, 1025, true, out.data(), out.size());
  ASSERT_NE(size, 0u);
  for (std::size_t room : {std::size_t(0), std::size_t(3), size / 2, size - 1})
    EXPECT_EQ(DeflateBrickRows(data, 0, 1025, true, out.data(), room), 0u) << room;
}

} // namespace
} // namespace vodu::frames
