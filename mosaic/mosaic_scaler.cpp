#include "mosaic/mosaic_scaler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "mosaic/brick_painter.h"
#include "platform/image_scale_kernels.h"
#include "platform/processors.h"

namespace vodu::mosaic {
namespace {

constexpr int MaxParts = MosaicScaleLoops::MaxParts;

// Below this much work (in mosaic columns summed, roughly; about a millisecond) one thread is
// done before the others would have woken up on a busy machine.
constexpr std::int64_t SharedWorkFrom = std::int64_t(4) << 20;
constexpr int BandsPerWorker = 4; // so that a worker slowed by the machine holds up little

// used[v] = 1 for every channel value v of the row's pixels, 0 for the others.
void MarkUsed(const std::uint8_t* row, int width, int pixelBytes, std::uint8_t* used) {
  std::memset(used, 0, ChannelValues);
  for (int x = 0; x < width; ++x, row += pixelBytes)
    used[row[0]] = used[row[1]] = used[row[2]] = 1;
}

} // namespace

MosaicScaler::MosaicScaler(const LevelTable& levels, Loops loops, int helpers)
    : levels_(levels),
      loops_(loops == Loops::Reference ? ReferenceMosaicScaleLoops : FastestMosaicScaleLoops),
      rowLoops_(loops == Loops::Reference ? platform::ReferenceScaleLoops
                                          : platform::FastestScaleLoops),
      pool_(helpers) {}

MosaicScaler::MosaicScaler(const LevelTable& levels)
    : MosaicScaler(levels, Loops::Fastest,
                   platform::WorkerPool::HelpersFor(unsigned(platform::UsableProcessors()))) {}

bool MosaicScaler::Prepare(int frameWidth, int frameHeight, int width, int height) {
  const int mosaicWidth = BrickSize * frameWidth;
  const int mosaicHeight = BrickSize * frameHeight;
  try {
    if (rows_.sourceSize != mosaicHeight || rows_.targetSize != height)
      platform::BuildAreaWeights(mosaicHeight, height, rows_);
    if (filter_.sourceSize != mosaicWidth || filter_.targetSize != width) {
      platform::AreaWeights columns;
      platform::BuildAreaWeights(mosaicWidth, width, columns);
      platform::BuildRowFilter(columns, filter_);
    }
    // The row filter reads up to pairs pairs past the last mosaic column, with weight 0.
    const std::size_t sumsLength = platform::PairedSumsLength(mosaicWidth, filter_.pairs);
    scratch_.resize(std::size_t(pool_.Helpers()) + 1);
    for (Scratch& scratch : scratch_) {
      if (scratch.sums.size() != sumsLength) scratch.sums.assign(sumsLength, 0);
      scratch.tables.resize(MaxParts);
      scratch.used.resize(std::size_t(Scratch::UsedRows) * ChannelValues);
    }
  } catch (const std::bad_alloc&) {
    rows_.sourceSize = filter_.sourceSize = 0;
    return false;
  }
  return true;
}

int MosaicScaler::BandsFor(int frameWidth, int height) const {
  if (pool_.Helpers() == 0) return 1;
  const std::int64_t rowsPerTarget = std::int64_t(rows_.source.size()) / height;
  const std::int64_t perRow =
      std::int64_t(BrickSize) * frameWidth * (1 + rowsPerTarget / BrickSize) +
      std::int64_t(filter_.pairs) * filter_.targetSize;
  if (perRow * height < SharedWorkFrom) return 1;
  return std::min(height, BandsPerWorker * (pool_.Helpers() + 1));
}

bool MosaicScaler::Scale(const platform::Image& frame, std::uint8_t* destination,
                         std::ptrdiff_t pitch, int width, int height) {
  if (frame.Layout() != platform::PixelLayout::Bgr24 &&
      frame.Layout() != platform::PixelLayout::Bgra32)
    return false;
  if (!MosaicFits(frame.Width(), frame.Height())) return false;
  if (width < 1 || width > platform::MaxImageSide || height < 1 || height > platform::MaxImageSide)
    return false;
  if (!Prepare(frame.Width(), frame.Height(), width, height)) return false;

  const int bands = BandsFor(frame.Width(), height);
  pool_.Run(bands, [&](int band, int worker) {
    const int first = int(std::int64_t(height) * band / bands);
    const int end = int(std::int64_t(height) * (band + 1) / bands);
    ScaleRows(frame, first, end, destination, pitch, width, scratch_[std::size_t(worker)]);
  });
  return true;
}

void MosaicScaler::ScaleRows(const platform::Image& frame, int firstRow, int endRow,
                             std::uint8_t* destination, std::ptrdiff_t pitch, int width,
                             Scratch& scratch) const {
  const int frameWidth = frame.Width();
  const int pixelBytes = frame.BitsPerPixel() / 8;
  std::uint16_t weights[MaxParts][BrickSize];
  BrickRowPart parts[MaxParts];
  std::fill_n(scratch.usedRow, Scratch::UsedRows, -1); // another frame than at the last call
  for (int y = firstRow; y < endRow; ++y) {
    std::uint8_t* out = destination + std::ptrdiff_t(y) * pitch;
    // Made of the same mosaic rows with the same weights as the row above: the same pixels.
    if (y > firstRow && platform::SameSources(rows_, y - 1, y)) {
      std::memcpy(out, out - pitch, 4 * std::size_t(width));
      continue;
    }
    // The mosaic rows of target row y, a brick row at a time, up to MaxParts brick rows a call.
    int k = rows_.begin[y];
    const int end = rows_.begin[y + 1];
    for (bool add = false; k < end; add = true) {
      int count = 0;
      for (; count < MaxParts && k < end; ++count) {
        const int brickRow = rows_.source[k] / BrickSize;
        std::uint16_t* weight = weights[count];
        std::fill_n(weight, BrickSize, std::uint16_t(0));
        for (; k < end && rows_.source[k] / BrickSize == brickRow; ++k)
          weight[rows_.source[k] % BrickSize] = rows_.weight[k];
        const std::uint8_t* row = frame.Row(brickRow);
        const int slot = brickRow % Scratch::UsedRows;
        std::uint8_t* used = scratch.used.data() + std::size_t(slot) * ChannelValues;
        if (scratch.usedRow[slot] != brickRow) {
          MarkUsed(row, frameWidth, pixelBytes, used);
          scratch.usedRow[slot] = brickRow;
        }
        loops_.sumLevels(levels_, weight, used, scratch.tables[std::size_t(count)]);
        parts[count] = {row, &scratch.tables[std::size_t(count)]};
      }
      loops_.sumParts(parts, count, frameWidth, pixelBytes, add, scratch.sums.data());
    }
    rowLoops_.filterRow(scratch.sums.data(), filter_.firstPair.data(), filter_.weight.data(),
                        filter_.pairs, width, out);
  }
}

} // namespace vodu::mosaic
