// The capture grid: the current frame's pixels as colour values, one column after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image.h"

namespace vodu::mosaic {

// Cell (x, y) is element Stride() * x + y: column first, x the source column, y the source row.
// After Capture, the cells with x < width and y < height hold the frame; the others keep what
// they held and are never read.
//
// The stride is the row count rounded up to an odd number of 64-byte cache lines (1040 cells for
// 1025 rows). Capture and painting walk the grid a source row at a time, one cell per column;
// with columns exactly 4100 bytes apart those cells would fall into a handful of cache sets and
// evict each other, with an odd line count between columns they spread over all sets.
class CaptureGrid {
public:
  static constexpr int InitialSide = 1025; // columns and rows held from the start

  // A grid of at least InitialSide x InitialSide cells. Throws std::bad_alloc like any
  // container when its 4 MB cannot be had. The cells come from the page store: fresh pages are
  // zeros, committed only where a frame is captured (a small frame touches a few of the 4 MB);
  // a block that an earlier owner gave back keeps that owner's bytes, which is as good, since
  // only captured cells are read.
  CaptureGrid();

  // Makes room for a width x height frame (sides 1..32767), growing the grid to at least that
  // many columns and rows. Growing drops the old cells. False, with the grid unchanged, when the
  // larger grid cannot be allocated.
  bool Reserve(int width, int height);

  // The bytes the cells take once Reserve(width, height) has succeeded.
  std::uint64_t BytesFor(int width, int height) const;

  // Copies every pixel of source (24 or 32 bits) through its pixel read, row by row: exactly
  // width * height reads. Reserve(source's width, height) must have succeeded.
  void Capture(const platform::Image& source);

  int Columns() const { return columns_; }
  int Stride() const { return stride_; } // cells from one column to the next; rows held

  // The stride for a grid of at least rows rows.
  static int StrideFor(int rows);

  platform::ColourValue At(int x, int y) const { return cells_[Index(x, y)]; }

private:
  std::size_t Index(int x, int y) const {
    return std::size_t(stride_) * std::size_t(x) + std::size_t(y);
  }

  struct PagesBack {
    std::size_t bytes = 0;
    void operator()(platform::ColourValue* cells) const;
  };
  using Cells = std::unique_ptr<platform::ColourValue[], PagesBack>;
  static Cells TakeCells(int columns, int stride); // null when the memory cannot be had

  Cells cells_;
  int columns_ = 0;
  int stride_ = 0;
};

} // namespace vodu::mosaic
