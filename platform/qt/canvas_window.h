// The layer's top-level window: a frame with a title and close box, a client area that keeps
// what was drawn on it, and close requests turned into notices instead of closing.
#pragma once

#include <functional>

#include <QImage>
#include <QWidget>

#include "platform/image.h"
#include "platform/image_scale.h"
#include "platform/qt/paint_fn.h"

namespace vodu::platform {

class CanvasWindow final : public QWidget {
public:
  // closeRequested is called for every request to close the window (close box, window menu,
  // Alt+F4, a request from outside); the window itself stays open.
  explicit CanvasWindow(std::function<void()> closeRequested);

  // Draws a 32-bit image into the rectangle (client coordinates) through the scaler: copied one
  // to one when the sizes are equal, otherwise resampled to fill it; alpha is ignored. Parts
  // outside the client area are cut off. The drawn area is on screen when the call returns. Nothing
  // happens for a width or height below 1 or for an image that is not 32-bit.
  void DrawImage(const Image& image, int left, int top, int width, int height);

  // Draws the picture paint makes for the rectangle (see PaintFn) as DrawImage draws an image:
  // cut off outside the client area, on screen when the call returns. Nothing happens for a
  // width or height below 1, or when paint paints nothing.
  void DrawPicture(const PaintFn& paint, int left, int top, int width, int height);

  // Places the window with place(frame margins) now, with the margins as far as they are
  // known, and once more when a window manager reports other margins after framing the window
  // (until the user first acts on the window).
  void Place(std::function<void(const QMargins&)> place);

protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void CoverClientArea();

  QMargins FrameMargins() const;

  std::function<void()> closeRequested_;
  std::function<void(const QMargins&)> place_; // until the frame is known
  QMargins placedWith_;
  // Everything drawn so far, in client coordinates; area never drawn holds the background
  // colour. It covers at least the client area and never shrinks, so a repaint after exposure
  // or enlargement shows the last picture again.
  QImage canvas_;
  QImage scratch_; // a rectangle's pixels when the rectangle reaches past the canvas
  ImageScaler scaler_;
};

} // namespace vodu::platform
