/*
 * Shows 32-bit images in a window whose drawn content lives in canvas_. DrawImage copies or scales
 * an image into that canvas, by way of scratch_ when the rectangle reaches past the client area,
 * and repaints what is visible; paintEvent only copies from the canvas to the screen. Resizing,
 * painting and drawing all call CoverClientArea first, which enlarges the canvas and carries the
 * old picture over. Separately, Place and event position the window again if its frame margins
 * turn out different.
 */
#include "platform/qt/layer_window.h"

#include <algorithm>
#include <cstring>

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

namespace vodu::platform {
namespace {

// 32-bit images are bytes B, G, R, A, which on a little-endian machine is the word 0xAARRGGBB
// of QImage::Format_RGB32; that format wants the top byte at 0xFF.
void CopyOpaque(const Image& image, std::uint8_t* destination, std::ptrdiff_t pitch) {
  // Goes row by row because the destination's rows may lie further apart than the image is wide,
  // as they do when it is part of the canvas.
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = image.Row(y);
    std::uint8_t* out = destination + std::ptrdiff_t(y) * pitch;
    std::memcpy(out, in, std::size_t(image.Width()) * 4);
    // Byte 3 of each pixel is the top one: for a width of 2, bytes 3 and 7 are set.
    for (int x = 3; x < image.Width() * 4; x += 4) out[x] = 0xFF;
  }
}

} // namespace

LayerWindow::LayerWindow(std::function<void()> closeRequested)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      closeRequested_(std::move(closeRequested)) {
  // paintEvent covers every pixel from the canvas, so Qt need not clear first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void LayerWindow::DrawImage(const Image& image, int left, int top, int width, int height) {
  if (width < 1 || height < 1 || image.Empty() || image.BitsPerPixel() != 32) return;
  CoverClientArea();
  const QRect target(left, top, width, height);
  const QRect visible = target.intersected(rect());
  if (visible.isEmpty()) return;
  // Equal sizes need no resampling, so the rows are copied and only the alpha bytes change.
  const bool sameSize = width == image.Width() && height == image.Height();
  if (rect().contains(target)) {
    std::uint8_t* at = canvas_.bits() + std::ptrdiff_t(top) * canvas_.bytesPerLine() + left * 4;
    if (sameSize) {
      CopyOpaque(image, at, canvas_.bytesPerLine());
    } else {
      scaler_.Scale(image, at, canvas_.bytesPerLine(), width, height);
    }
  } else {
    // Holds the whole rectangle, not just its visible part, since the scaler fills a complete
    // width by height; it is reused while the size stays the same.
    if (scratch_.size() != target.size()) scratch_ = QImage(target.size(), QImage::Format_RGB32);
    if (scratch_.isNull()) return;
    if (sameSize) {
      CopyOpaque(image, scratch_.bits(), scratch_.bytesPerLine());
    } else {
      scaler_.Scale(image, scratch_.bits(), scratch_.bytesPerLine(), width, height);
    }
    QPainter painter(&canvas_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Shifts the visible part into scratch coordinates: with top at -20, canvas row 0 comes from
    // scratch row 20.
    painter.drawImage(visible.topLeft(), scratch_, visible.translated(-target.topLeft()));
  }
  // Unlike update(), which waits for the event loop, this paints before returning.
  repaint(visible);
}

void LayerWindow::Place(std::function<void(const QMargins&)> place) {
  place_ = std::move(place);
  placedWith_ = FrameMargins();
  place_(placedWith_);
}

bool LayerWindow::event(QEvent* event) {
  if (place_) {
    const QMargins frame = FrameMargins();
    if (frame != placedWith_) {
      // Set before place_ runs, so events caused by the move see no difference and do not place
      // the window again.
      placedWith_ = frame;
      place_(frame);
      // One correction is enough; later margin changes no longer move the window.
      place_ = nullptr;
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress ||
               event->type() == QEvent::NonClientAreaMouseButtonPress) {
      place_ = nullptr; // the user has the window now
    }
  }
  return QWidget::event(event);
}

QMargins LayerWindow::FrameMargins() const {
  // There is no window handle until the native window exists, so the first placing may work with
  // zero margins.
  return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void LayerWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (closeRequested_) closeRequested_();
}

void LayerWindow::paintEvent(QPaintEvent* event) {
  CoverClientArea();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& area : event->region()) painter.drawImage(area.topLeft(), canvas_, area);
}

void LayerWindow::resizeEvent(QResizeEvent* event) {
  CoverClientArea();
  QWidget::resizeEvent(event);
}

void LayerWindow::CoverClientArea() {
  // Each dimension grows on its own and neither shrinks, so making the window smaller and larger
  // again brings the picture back.
  const QSize needed = canvas_.size().expandedTo(size());
  if (needed == canvas_.size()) return;
  QImage grown(needed, QImage::Format_RGB32);
  if (grown.isNull()) return;
  grown.fill(palette().color(QPalette::Window));
  if (!canvas_.isNull()) {
    QPainter painter(&grown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The old picture keeps its place at the top left; only the added area shows the background
    // colour.
    painter.drawImage(0, 0, canvas_);
  }
  canvas_ = std::move(grown);
}

} // namespace vodu::platform
