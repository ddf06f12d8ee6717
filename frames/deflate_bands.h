// One zlib stream compressed in bands on several threads at once, as pigz does: every band is
// raw deflate data primed with the 32 KiB before it as its dictionary, so matches reach back
// across the seam, and every band but the last ends with a sync flush (an empty stored block)
// on a byte boundary and without the final-block bit. The bands laid end to end after
// ZlibHeader(), followed by ZlibTrailer() of the combined Adler-32, are one valid zlib stream.
//
// zlib does the bands: libdeflate cannot take a dictionary and always ends with a final block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vodu::frames {

// deflate's window: the most a match reaches back, and so the dictionary that is worth giving.
inline constexpr std::size_t DeflateWindow = 32 * 1024; // bytes

// The two bytes that open a zlib stream: deflate, a 32 KiB window, the level's class and no
// preset dictionary.
std::array<std::uint8_t, 2> ZlibHeader(int level);

// The four bytes that close it: the Adler-32 of all uncompressed bytes, big-endian.
std::array<std::uint8_t, 4> ZlibTrailer(std::uint32_t adler);

// Compresses data at zlib level (1..9) and appends the raw deflate bytes to out. dictionary is
// what precedes data in the stream (only its last DeflateWindow bytes count; empty for the
// first band). last: end with the final block instead of a sync flush. False when zlib fails or
// memory runs out; out may then hold a partial band. Safe on several threads at once: each
// thread keeps its own zlib state.
bool DeflateBand(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data,
                 bool last, int level, std::vector<std::uint8_t>& out);

// The Adler-32 of bytes, starting from adler (1 for a fresh stream).
std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

// The Adler-32 of A followed by B, given that of A, that of B (started from 1) and B's length.
std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);

} // namespace vodu::frames
