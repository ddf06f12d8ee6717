/*
 * Centres the outer frame on the screen by one calculation, run once for the width and once for
 * the height.
 */
#include "platform/qt/window_placement.h"

#include <algorithm>

namespace vodu::platform {
namespace {

struct Span {
  int start;
  int client;
};

// On a screen of 1000 from 0 with 5 of frame at each end, a client of 400 starts at 295; one of
// 1200 starts at 0 and is cut to 990.
Span PlaceSpan(int screenStart, int screenLength, int frameBefore, int frameAfter, int client) {
  const int outer = client + frameBefore + frameAfter;
  if (outer > screenLength) {
    return {screenStart, std::max(1, screenLength - frameBefore - frameAfter)};
  }
  return {screenStart + (screenLength - outer) / 2, client};
}

} // namespace

WindowPlacement PlaceCentred(const QRect& screen, const QMargins& frame, QSize client) {
  const Span across =
      PlaceSpan(screen.x(), screen.width(), frame.left(), frame.right(), client.width());
  const Span down =
      PlaceSpan(screen.y(), screen.height(), frame.top(), frame.bottom(), client.height());
  return {QPoint(across.start, down.start), QSize(across.client, down.client)};
}

} // namespace vodu::platform
