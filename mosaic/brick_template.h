// The brick template: a 16 x 16 grey picture of a brick seen from above with a round stud,
// bright on the stud's left rim and dark on its right, carried as the bytes of a PNG file.
#pragma once

#include <cstdint>
#include <span>

namespace vodu::mosaic {

extern const std::span<const std::uint8_t> BrickTemplate;

} // namespace vodu::mosaic
