// How a stream's frames are shown: the display matrix a container stores (a phone's turned
// picture, a mirrored front camera) reduced to one of the eight ways a picture can be turned
// by quarter turns and mirrored, and the pixels copied that way.
#pragma once

#include <cstdint>

#include "platform/image.h"

namespace vodu::media {

struct Orientation {
  int turn = 0;        // degrees clockwise: 0, 90, 180 or 270
  bool mirror = false; // after the turn, mirrored left to right
  bool Sideways() const { return turn == 90 || turn == 270; }
  bool operator==(const Orientation&) const = default;
};

// The orientation that shows the frames as the display matrix says: nine fixed-point numbers,
// as FFmpeg's AV_PKT_DATA_DISPLAYMATRIX holds them (row by row, the source point (x, y) shown
// at (a x + c y, b x + d y) for a = m[0], b = m[1], c = m[3], d = m[4], y pointing down). A
// mirroring matrix (negative determinant) is a turn followed by a mirror; a turn between
// quarters goes to the nearest quarter; null, or a matrix that maps everything to a point, is
// shown as stored.
Orientation OrientationOf(const std::int32_t* matrix);

// Copies the w x h BGRA pixels at from (rows pitch bytes apart) into to, which is w x h, or
// h x w when the orientation is sideways.
void OrientPixels(const std::uint8_t* from, int pitch, int w, int h, Orientation orientation,
                  platform::Image& to);

} // namespace vodu::media
