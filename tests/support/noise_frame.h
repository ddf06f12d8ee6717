// Source frames of hashed pixels. The noise frames differ in every pixel from the neighbours,
// so the mosaic of one compresses badly and its save lasts (a frame of 200 x 200 pixels takes
// about two seconds), long enough for a test to catch it in the middle.
#pragma once

#include <string>

namespace vodu::testing {

enum class FrameAlpha { Opaque, Varied };

// Writes a width x height 32-bit frame whose every channel (alpha too when Varied) varies with
// the column, the row and seed, as the player saves a frame; false when it could not.
bool WriteSeededFrame(const std::string& path, int width, int height, unsigned seed,
                      FrameAlpha alpha);

// Writes a side x side 32-bit opaque frame of noise drawn from seed to path, as the player
// saves a frame; false when it could not.
bool WriteNoiseFrame(const std::string& path, int side, unsigned seed);

} // namespace vodu::testing
