#include "mosaic/capture_grid.h"

#include <algorithm>
#include <new>

namespace vodu::mosaic {

CaptureGrid::CaptureGrid()
    : cells_(new platform::ColourValue[std::size_t(InitialSide) * InitialSide]()),
      columns_(InitialSide), stride_(InitialSide) {}

bool CaptureGrid::Reserve(int width, int height) {
  if (width <= columns_ && height <= stride_) return true;
  const int columns = std::max(columns_, width);
  const int stride = std::max(stride_, height);
  // Sides are image sides (at most 32767 each), so the count fits size_t.
  auto* cells = new (std::nothrow) platform::ColourValue[std::size_t(columns) * stride]();
  if (cells == nullptr) return false;
  cells_.reset(cells);
  columns_ = columns;
  stride_ = stride;
  return true;
}

void CaptureGrid::Capture(const platform::Image& source) {
  const int width = source.Width();
  const int height = source.Height();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      cells_[Index(x, y)] = source.ReadPixel(x, y);
}

} // namespace vodu::mosaic
