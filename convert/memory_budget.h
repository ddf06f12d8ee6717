// What the frames in flight may take together, so that many workers on large mosaics do not run
// the machine out of memory, and what each kind of frame counts against it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/brick_count.h"

namespace vodu::convert {

// The bytes a folder's frame of width x height pixels takes on its worker while it is
// converted: its 32-bit mosaic (16 x 16 pixels of 4 bytes for each source pixel) and the decoded
// frame (at most 4 bytes a pixel). The reader's 64 KiB file buffer, freed before rendering, is
// left out; the worker's capture grid, which only grows, is added by the worker
// (CaptureGrid::BytesFor).
inline std::uint64_t FrameBytes(int width, int height) {
  return std::uint64_t(width) * std::uint64_t(height) * (16u * 16u * 4u + 4u);
}

// Bytes a footage frame takes for each of its own pixels before it is reduced: the decoder's
// picture with the frames it keeps for reference (about 4), the libraries' padded BGRA copy (4)
// and the frame handed to the workers (4).
inline constexpr std::uint64_t FootageBytesPerPixel = 12;

// A mosaic of bricks counted two and a half times over while its frame is in flight: the
// worker's own, the one handed on (a GIF's or a still's), or its 4:2:0 copy of 1.5 bytes a pixel.
std::uint64_t MosaicBytesInFlight(engine::BrickCount bricks);

// What a decoded footage frame of sourceBytes counts from its reading until its output took it.
inline std::uint64_t FootageFrameBytes(std::uint64_t sourceBytes, engine::BrickCount bricks) {
  return sourceBytes + MosaicBytesInFlight(bricks);
}

// The most pixels a footage frame may have when one frame may take limit bytes.
std::int64_t FootagePixelLimit(std::uint64_t limit);

// Half of platform::MemoryLimit(); 1 GiB when it is 0.
std::uint64_t DefaultMemoryBudget();

// What the program, its libraries and their buffers take beside the frames and the encoder
// (measured: 20 to 40 MiB), with room to spare.
inline constexpr std::uint64_t ProgramBytes = std::uint64_t(64) << 20;

// The most threads, 1 to most, for an encoder that takes encoderBytes(t) on t threads, such that
// ProgramBytes, the encoder and two frames of frameBytes (one in flight, one kept by the workers
// and the reader) fit within limit, and the
// encoder takes at most half of what ProgramBytes leaves unless one thread alone needs more.
// 0 when not even one thread fits; most when limit is 0 (none).
int EncoderThreadsWithin(std::uint64_t limit, std::uint64_t frameBytes, int most,
                         const std::function<std::uint64_t(int threads)>& encoderBytes);

// The budget of the frames in flight beside an output that holds heldBytes for the whole run
// (an encoder): budget, or at most half of what the output and ProgramBytes leave of limit (0:
// none); budget itself beside an output that holds nothing. Never 0: the pipeline lets one
// frame through whatever its budget.

// The workers, at most workers, whose frames of frameBytes and what each keeps for the output
// (workerBytes) fit in budget together; at least 1. workers itself when frameBytes is 0 (frames
// of their own size, which each worker reserves for itself).
int WorkersWithin(int workers, std::uint64_t budget, std::uint64_t frameBytes,
                  std::uint64_t workerBytes);
std::uint64_t FramesBudget(std::uint64_t budget, std::uint64_t limit, std::uint64_t heldBytes);

// Grants reservations while their sum stays within the limit. A reservation that does not fit
// waits until enough is given back, except that one is always granted when nothing else is held:
// a frame larger than the whole budget is then converted alone instead of never.
class MemoryBudget {
public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits for room for bytes and takes it; false, taking nothing, once Abort was called.
  bool Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

  // Ends every wait, now and later: a run that stops early must not wait for memory that the
  // frames it abandons will never give back.
  void Abort();

  // The most holders (reservations of more than 0 bytes) there have been at once.
  int PeakHolders() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  const std::uint64_t limit_;
  std::uint64_t held_ = 0;
  int holders_ = 0;
  int peakHolders_ = 0;
  bool aborted_ = false;
};

// One worker's reservation: the bytes of the frame size it is set up for, kept from frame to
// frame while the size stays and given back when it changes or the worker ends.
class BudgetHold {
public:
  explicit BudgetHold(MemoryBudget& budget) : budget_(budget) {}
  ~BudgetHold() { Set(0); }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  bool Holds(std::uint64_t bytes) const { return bytes_ == bytes; }

  // Gives back what is held, then waits for bytes. The caller frees the memory that the old
  // reservation covered before calling, so a waiting worker holds nothing. False, holding
  // nothing, when the budget was aborted.
  bool Set(std::uint64_t bytes);

private:
  MemoryBudget& budget_;
  std::uint64_t bytes_ = 0;
};

} // namespace vodu::convert
