#include "platform/image_scale.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/image_scale_kernels.h"

namespace vodu::platform {

ImageScaler::ImageScaler(Loops loops)
    : loops_(loops == Loops::Reference ? ReferenceScaleLoops : FastestScaleLoops) {}

bool ImageScaler::Prepare(int sourceWidth, int sourceHeight, int width, int height) {
  try {
    if (rows_.sourceSize != sourceHeight || rows_.targetSize != height) {
      BuildAreaWeights(sourceHeight, height, rows_);
      int most = 0;
      for (int t = 0; t < height; ++t)
        most = std::max(most, rows_.begin[t + 1] - rows_.begin[t]);
      rowPointers_.resize(std::size_t(most));
    }
    if (filter_.sourceSize != sourceWidth || filter_.targetSize != width) {
      AreaWeights columns;
      BuildAreaWeights(sourceWidth, width, columns);
      BuildRowFilter(columns, filter_);
      // The row filter reads up to pairs pairs past the last source pixel; those stay zero, as
      // the vertical pass writes only the source pixels.
      sums_.assign(PairedSumsLength(sourceWidth, filter_.pairs), 0);
    }
  } catch (const std::bad_alloc&) {
    rows_.sourceSize = filter_.sourceSize = 0;
    return false;
  }
  return true;
}

bool ImageScaler::Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch,
                        int width, int height) {
  if (source.Empty() || source.BitsPerPixel() != 32) return false;
  if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide) return false;
  if (width == source.Width() && height == source.Height()) {
    for (int y = 0; y < height; ++y)
      loops_.copyRowOpaque(source.Row(y), width, destination + std::ptrdiff_t(y) * pitch);
    return true;
  }
  if (!Prepare(source.Width(), source.Height(), width, height)) return false;

  // Vertical pass first, over whole source rows read once and in order; then the horizontal
  // filter over the one row of sums.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = destination + std::ptrdiff_t(y) * pitch;
    // Made of the same source rows with the same weights as the row above: the same pixels.
    if (y > 0 && SameSources(rows_, y - 1, y)) {
      std::memcpy(out, out - pitch, 4 * std::size_t(width));
      continue;
    }
    const int begin = rows_.begin[y], count = rows_.begin[y + 1] - begin;
    for (int k = 0; k < count; ++k)
      rowPointers_[k] = source.Row(rows_.source[begin + k]);
    loops_.sumRows(rowPointers_.data(), rows_.weight.data() + begin, count, source.Width(),
                   sums_.data());
    loops_.filterRow(sums_.data(), filter_.firstPair.data(), filter_.weight.data(), filter_.pairs,
                     width, out);
  }
  return true;
}

} // namespace vodu::platform
