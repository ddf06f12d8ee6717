// Large blocks of memory for images and encoder buffers, kept once given back and handed to
// the next request they fit.
//
// A block fresh from the system costs a page fault and the kernel's zeroing of every page on
// its first touch; with every worker of a run touching a new mosaic and a new filter buffer at
// once, that took more time than the encoding. A kept block is already faulted in, so reusing
// it costs only the writes its new owner makes.
//
// Kept memory never holds the process above what it once used: a request that no kept block
// fits frees kept blocks, largest first, until the blocks mapped (in use, kept and the new one)
// are no more than the most that were ever in use at once, or than those in use with the new
// one when that is more. Nor does it outlast its use: the kept blocks hold at most as much as
// those in use, or a sixteenth of the memory the machine allows (platform/memory_limit.h) when
// that is more, so a player that showed one huge frame does not keep its mosaic's memory. A
// block is only taken for a request at most an eighth smaller than itself, so a memory budget
// that counts requests stays right within that eighth. Safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vodu::platform {

struct PageBlock {
  std::uint8_t* data = nullptr; // null when memory ran out
  std::size_t bytes = 0;        // usable bytes, a whole number of pages
  bool zero = false;            // fresh from the system: all bytes 0, committed only when written
};

// Blocks of fewer bytes are better left to malloc, which keeps small blocks itself.
inline constexpr std::size_t PagedFrom = std::size_t(1) << 20; // bytes

// At least bytes bytes (1 or more), a kept block when one fits, otherwise a fresh one. Blocks
// of HugePagesFrom bytes or more ask the system for huge pages (a hint it may ignore; memory is
// still committed only where it is written, 2 MiB at a time instead of 4 KiB).
// PageSize::Small leaves out that hint, for a table set aside at its full size of which use
// touches only a corner: a fresh block is then committed 4 KiB at a time.
inline constexpr std::size_t HugePagesFrom = std::size_t(4) << 20; // bytes
enum class PageSize { HugeWhenLarge, Small };
PageBlock TakePages(std::size_t bytes, PageSize commit = PageSize::HugeWhenLarge);

// Keeps block, taken from TakePages, for a later TakePages (its contents are not kept); frees
// it when the store is full. A block with null data is ignored.
void GiveBackPages(PageBlock block);

// Frees every kept block; the most in use counts again from what is in use now.
void FreeKeptPages();

// The bytes of all kept blocks.
std::size_t KeptPageBytes();

} // namespace vodu::platform
