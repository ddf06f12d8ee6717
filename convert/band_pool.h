// Frames written in bands by several workers at once, so that no core idles while the last
// frames of a run (or a single large still) are being compressed.
//
// A worker with a frame to write posts the frame's bands here and compresses them itself;
// workers that have no frame left to take help with the bands of the frames posted, oldest
// first. The owner writes each band as soon as it and every band before it are done, so a
// frame's compressed bytes do not pile up in memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "frames/fast_png_encoder.h"
#include "platform/byte_sink.h"

namespace vodu::convert {

class BandPool {
public:
  // workers: the threads that may post frames; each calls Leave once it takes no more frames.
  explicit BandPool(int workers) : posting_(workers) {}
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Compresses png's bands, with whatever help there is, and writes them into sink in order.
  // False when a band or the sink fails; the bands not yet taken are then dropped. Returns only
  // once no other thread works on png any more.
  bool Write(frames::BandedPng& png, platform::ByteSink& sink);

  // For a worker that takes no more frames: compresses bands of the frames that others post,
  // and returns once every worker has left and no band is left to take.
  void Leave();

  // Takes back workers that were counted but never started.
  void Forget(int workers);

private:
  struct Frame;

  // Hands out the next band of the oldest frame that has one; false when none has. Called with
  // mutex_ held.
  bool TakeBand(Frame*& frame, int& band);
  void Compress(Frame& frame, int band, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_; // a band was posted or finished, or a worker left
  std::deque<Frame*> open_;         // frames with bands still to take, oldest first
  int posting_;                     // workers that have not left
};

} // namespace vodu::convert
