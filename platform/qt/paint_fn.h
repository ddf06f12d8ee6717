// A picture that paints itself at whatever size it is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vodu::platform {

// Paints width x height pixels of 4 bytes (blue, green, red, 255), rows pitch bytes apart, into
// destination, all of them or none; true when it painted them.
using PaintFn =
    std::function<bool(std::uint8_t* destination, std::ptrdiff_t pitch, int width, int height)>;

} // namespace vodu::platform
