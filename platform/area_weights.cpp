#include "platform/area_weights.h"

#include <algorithm>

#include "platform/image_scale_kernels.h"

namespace vodu::platform {

void BuildAreaWeights(int sourceSize, int targetSize, AreaWeights& weights) {
  // Source edge b lies at round(b * targetSize * WeightSteps / sourceSize) steps, halves up: edge
  // 0 at 0 and the last edge at targetSize * WeightSteps, so the source covers the target
  // exactly. The products stay below 2 * 32767 * 32767 * 256, well inside 64 bits.
  weights.sourceSize = weights.targetSize = 0; // not valid until built
  std::vector<std::int32_t> edge(std::size_t(sourceSize) + 1);
  for (int b = 0; b <= sourceSize; ++b)
    edge[b] = std::int32_t((std::int64_t(2) * b * targetSize * WeightSteps + sourceSize) /
                           (std::int64_t(2) * sourceSize));

  weights.begin.resize(std::size_t(targetSize) + 1);
  weights.source.clear();
  weights.weight.clear();
  // The (source, target) pairs that overlap form a staircase: fewer than sourceSize + targetSize.
  weights.source.reserve(std::size_t(sourceSize) + targetSize);
  weights.weight.reserve(std::size_t(sourceSize) + targetSize);
  int s = 0;
  for (int t = 0; t < targetSize; ++t) {
    const int low = t * WeightSteps, high = low + WeightSteps;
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

bool SameSources(const AreaWeights& weights, int t0, int t1) {
  const int begin0 = weights.begin[t0], end0 = weights.begin[t0 + 1];
  const int begin1 = weights.begin[t1], end1 = weights.begin[t1 + 1];
  if (end1 - begin1 != end0 - begin0) return false;
  const std::int32_t* source = weights.source.data();
  const std::uint16_t* weight = weights.weight.data();
  return std::equal(source + begin1, source + end1, source + begin0) &&
         std::equal(weight + begin1, weight + end1, weight + begin0);
}

void BuildRowFilter(const AreaWeights& columns, RowFilter& filter) {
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

} // namespace vodu::platform
