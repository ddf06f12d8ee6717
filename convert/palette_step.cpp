/*
 * Maps pictures onto the palette from several workers at once. In order, next_ acts as a ticket:
 * Map waits for its number, uses the shared mapping outside the lock, then passes the turn on,
 * while Done passes it on for frames that were never mapped. Otherwise each call makes its own
 * mapping.
 */
#include "convert/palette_step.h"

namespace vodu::convert {

PaletteStep::PaletteStep(const LoadedPalette& palette, mosaic::MappingSettings settings,
                         bool inOrder)
    : palette_(palette), settings_(settings), inOrder_(inOrder),
      sequence_(*palette.table, settings) {}

void PaletteStep::Record(const mosaic::PaletteMapping& mapping, std::int64_t order) {
  std::lock_guard lock(mutex_);
  ++first_.frames;
  // Workers may record frame 3 before frame 0; the lowest order wins whatever the timing, while
  // the count above includes both.
  if (firstOrder_ >= 0 && firstOrder_ < order) return;
  firstOrder_ = order;
  first_.width = mapping.Width();
  first_.height = mapping.Height();
  first_.indices = mapping.Indices();
}

void PaletteStep::Map(platform::Image& picture, std::int64_t order) {
  if (!inOrder_) {
    mosaic::PaletteMapping alone(*palette_.table, settings_);
    alone.Map(picture);
    Record(alone, order);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return aborted_ || next_ == order; });
    if (aborted_) return;
  }
  // Only the frame whose turn it is gets here, so the mapping is used by one worker at a time.
  sequence_.Map(picture);
  Record(sequence_, order);
  {
    std::lock_guard lock(mutex_);
    next_ = order + 1;
  }
  turn_.notify_all();
}

void PaletteStep::Done(std::int64_t order) {
  if (!inOrder_) return;
  {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return aborted_ || next_ >= order; });
    // After a successful Map next_ is already order + 1, so the turn is not passed twice.
    if (aborted_ || next_ > order) return;
    next_ = order + 1;
  }
  turn_.notify_all();
}

void PaletteStep::Restart() {
  std::lock_guard lock(mutex_);
  next_ = 0;
  aborted_ = false;
  first_ = {};
  firstOrder_ = -1;
  // Map uses sequence_ without the lock, so no worker may still be mapping here.
  sequence_.Restart();
}

void PaletteStep::Abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  turn_.notify_all();
}

MappedPicture PaletteStep::First() const {
  std::lock_guard lock(mutex_);
  return first_;
}

} // namespace vodu::convert
