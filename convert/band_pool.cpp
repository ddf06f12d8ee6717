#include "convert/band_pool.h"

#include <algorithm>
#include <vector>

namespace vodu::convert {

struct BandPool::Frame {
  frames::BandedPng& png;
  int next = 0;    // the next band to hand out
  int running = 0; // bands being compressed now
  bool failed = false;
  std::vector<char> done; // per band: compressed and ready to write
};

bool BandPool::TakeBand(Frame*& frame, int& band) {
  while (!open_.empty()) {
    Frame* oldest = open_.front();
    if (oldest->next < oldest->png.Bands() && !oldest->failed) {
      frame = oldest;
      band = oldest->next++;
      ++oldest->running;
      if (oldest->next == oldest->png.Bands()) open_.pop_front();
      return true;
    }
    open_.pop_front();
  }
  return false;
}

// Runs one band with the lock released; every change to the frame's state is made under it.
void BandPool::Compress(Frame& frame, int band, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const bool ok = frame.png.CompressBand(band);
  lock.lock();
  --frame.running;
  if (ok)
    frame.done[std::size_t(band)] = 1;
  else
    frame.failed = true;
  changed_.notify_all();
}

bool BandPool::Write(frames::BandedPng& png, platform::ByteSink& sink) {
  Frame frame{png, 0, 0, false, std::vector<char>(std::size_t(png.Bands()), 0)};
  std::unique_lock lock(mutex_);
  open_.push_back(&frame);
  changed_.notify_all();
  bool ok = true;
  for (int written = 0; written < png.Bands() && ok;) {
    if (frame.failed) {
      ok = false;
    } else if (frame.done[std::size_t(written)] != 0) {
      lock.unlock();
      ok = png.WriteBand(written++, sink);
      lock.lock();
    } else if (frame.next < png.Bands()) {
      // The owner takes its own frame's bands in order, so the band it waits for is soon done.
      const int band = frame.next++;
      ++frame.running;
      if (frame.next == png.Bands()) open_.erase(std::find(open_.begin(), open_.end(), &frame));
      Compress(frame, band, lock);
    } else {
      changed_.wait(lock);
    }
  }
  // Nothing may touch png once this returns: close the frame to helpers and let them finish.
  frame.failed = !ok;
  if (const auto at = std::find(open_.begin(), open_.end(), &frame); at != open_.end())
    open_.erase(at);
  changed_.wait(lock, [&] { return frame.running == 0; });
  return ok;
}

void BandPool::Leave() {
  std::unique_lock lock(mutex_);
  --posting_;
  changed_.notify_all();
  for (;;) {
    Frame* frame = nullptr;
    int band = 0;
    if (TakeBand(frame, band)) {
      Compress(*frame, band, lock);
    } else if (posting_ == 0) {
      return;
    } else {
      changed_.wait(lock);
    }
  }
}

void BandPool::Forget(int workers) {
  std::lock_guard lock(mutex_);
  posting_ -= workers;
  changed_.notify_all();
}

} // namespace vodu::convert
