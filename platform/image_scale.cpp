#include "platform/image_scale.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/image_scale_kernels.h"

namespace vodu::platform {
namespace {

constexpr int Steps = 256; // weight steps in one target pixel; a weight fits 16 bits

} // namespace

ImageScaler::ImageScaler(Loops loops)
    : loops_(loops == Loops::Reference ? ReferenceScaleLoops : FastestScaleLoops) {}

void ImageScaler::BuildAreaWeights(int sourceSize, int targetSize, AreaWeights& weights) {
  // Source edge b lies at round(b * targetSize * Steps / sourceSize) steps, halves up: edge 0 at
  // 0 and the last edge at targetSize * Steps, so the source covers the target exactly. The
  // products stay below 2 * 32767 * 32767 * 256, well inside 64 bits.
  std::vector<std::int32_t> edge(std::size_t(sourceSize) + 1);
  for (int b = 0; b <= sourceSize; ++b)
    edge[b] = std::int32_t((std::int64_t(2) * b * targetSize * Steps + sourceSize) /
                           (std::int64_t(2) * sourceSize));

  weights.sourceSize = weights.targetSize = 0; // not valid until built
  weights.begin.resize(std::size_t(targetSize) + 1);
  weights.source.clear();
  weights.weight.clear();
  // The (source, target) pairs that overlap form a staircase: fewer than sourceSize + targetSize.
  weights.source.reserve(std::size_t(sourceSize) + targetSize);
  weights.weight.reserve(std::size_t(sourceSize) + targetSize);
  int s = 0;
  for (int t = 0; t < targetSize; ++t) {
    const int low = t * Steps, high = low + Steps;
    while (edge[s + 1] <= low)
      ++s;
    weights.begin[t] = std::int32_t(weights.source.size());
    for (int k = s; k < sourceSize && edge[k] < high; ++k) {
      const int overlap = std::min(edge[k + 1], high) - std::max(edge[k], low);
      if (overlap <= 0) continue; // a source pixel narrower than a step
      weights.source.push_back(k);
      weights.weight.push_back(std::uint16_t(overlap));
    }
  }
  weights.begin[targetSize] = std::int32_t(weights.source.size());
  weights.sourceSize = sourceSize;
  weights.targetSize = targetSize;
}

void ImageScaler::BuildRowFilter(const AreaWeights& columns, RowFilter& filter) {
  const int width = columns.targetSize;
  int pairs = 1;
  for (int t = 0; t < width; ++t) {
    const int firstPair = columns.source[columns.begin[t]] / 2;
    const int lastPair = columns.source[columns.begin[t + 1] - 1] / 2;
    pairs = std::max(pairs, lastPair - firstPair + 1);
  }

  filter.sourceSize = filter.targetSize = 0; // not valid until built
  filter.firstPair.resize(std::size_t(width));
  filter.weight.assign(8 * std::size_t(width) * std::size_t(pairs), 0);
  for (int t = 0; t < width; ++t) {
    const int firstPair = columns.source[columns.begin[t]] / 2;
    filter.firstPair[t] = firstPair;
    std::int16_t* weight = filter.weight.data() + 8 * std::size_t(t) * pairs;
    // The weights take the places of their source pixels in the paired row of sums.
    for (int k = columns.begin[t]; k < columns.begin[t + 1]; ++k) {
      const std::size_t s = std::size_t(columns.source[k] - 2 * firstPair);
      for (int c = 0; c < 4; ++c)
        weight[PairedIndex(s, c)] = std::int16_t(columns.weight[k]);
    }
  }
  filter.pairs = pairs;
  filter.sourceSize = columns.sourceSize;
  filter.targetSize = width;
}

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
      sums_.assign(8 * ((std::size_t(sourceWidth) + 1) / 2 + std::size_t(filter_.pairs)), 0);
    }
  } catch (const std::bad_alloc&) {
    rows_.sourceSize = filter_.sourceSize = 0;
    return false;
  }
  return true;
}

bool ImageScaler::SameRows(int y0, int y1) const {
  const int begin0 = rows_.begin[y0], begin1 = rows_.begin[y1], end1 = rows_.begin[y1 + 1];
  if (end1 - begin1 != begin1 - begin0) return false;
  const std::int32_t* source = rows_.source.data();
  const std::uint16_t* weight = rows_.weight.data();
  return std::equal(source + begin1, source + end1, source + begin0) &&
         std::equal(weight + begin1, weight + end1, weight + begin0);
}

void ImageScaler::Scale(const Image& source, std::uint8_t* destination, std::ptrdiff_t pitch,
                        int width, int height) {
  if (source.Empty() || source.BitsPerPixel() != 32) return;
  if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide) return;
  if (width == source.Width() && height == source.Height()) {
    for (int y = 0; y < height; ++y)
      loops_.copyRowOpaque(source.Row(y), width, destination + std::ptrdiff_t(y) * pitch);
    return;
  }
  if (!Prepare(source.Width(), source.Height(), width, height)) return;

  // Vertical pass first, over whole source rows read once and in order; then the horizontal
  // filter over the one row of sums.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = destination + std::ptrdiff_t(y) * pitch;
    // Made of the same source rows with the same weights as the row above: the same pixels.
    if (y > 0 && SameRows(y - 1, y)) {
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
}

} // namespace vodu::platform
