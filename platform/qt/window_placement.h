// Where the main window opens: centred on a screen, cut to it where it would not fit.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vodu::platform {

struct WindowPlacement {
  QPoint framePosition; // top-left corner of the outer frame, in screen coordinates
  QSize clientSize;     // inner size, without the frame
};

// In each direction on its own: the outer size is the client size plus the frame; when it fits
// the screen the frame is centred, the remainder of the halving dropped; when it does not, the
// outer size is cut to the screen's, the frame starts at the screen's edge and the client area
// shrinks by the difference (never below 1 pixel).
WindowPlacement PlaceCentred(const QRect& screen, const QMargins& frame, QSize client);

} // namespace vodu::platform
