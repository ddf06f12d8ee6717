// The batch form of the hold and change tests' Oklab gives the single form's values bit for
// bit, for every colour and whatever the batch's length (four at a time, then one by one), so
// batching them never changes a hold decision.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "mosaic/fast_oklab.h"

namespace vodu::mosaic {
namespace {

TEST(FastOklab, ManyAtOnceEqualOneAtATimeBitForBit) {
  constexpr std::uint32_t Colours = 1u << 24;
  std::vector<platform::ColourValue> colours;
  std::vector<FastLab> labs;
  long differing = 0;
  std::uint32_t next = 0;
  for (std::size_t batch = 1; next < Colours; batch = batch % 4099 + 5) {
    colours.clear();
    for (std::size_t k = 0; k < batch && next < Colours; ++k)
      colours.push_back(next++);
    labs.assign(colours.size(), FastLab{});
    FastOklabOfMany(colours.data(), colours.size(), labs.data());
    for (std::size_t k = 0; k < colours.size(); ++k) {
      const FastLab one = FastOklab(colours[k]);
      differing += std::bit_cast<std::uint32_t>(one.l) != std::bit_cast<std::uint32_t>(labs[k].l) ||
                   std::bit_cast<std::uint32_t>(one.a) != std::bit_cast<std::uint32_t>(labs[k].a) ||
                   std::bit_cast<std::uint32_t>(one.b) != std::bit_cast<std::uint32_t>(labs[k].b);
    }
  }
  EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace vodu::mosaic
