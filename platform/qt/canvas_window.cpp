/*
 * Keeps everything drawn in canvas_ and answers paint events from it, so a picture need not be
 * made again when the window is exposed. DrawImage wraps the scaler as a paint function and hands
 * it to DrawPicture, which writes into canvas_, directly or by way of scratch_, and then repaints
 * the part that shows. CoverClientArea runs before drawing and painting so that canvas_ follows
 * the window's size. Place stores a function that event calls again if the frame margins change.
 */
#include "platform/qt/canvas_window.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

namespace vodu::platform {

CanvasWindow::CanvasWindow(std::function<void()> closeRequested)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      closeRequested_(std::move(closeRequested)) {
  // paintEvent covers every pixel from the canvas, so Qt need not clear first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasWindow::DrawImage(const Image& image, int left, int top, int width, int height) {
  // The result of Scale becomes the paint function's answer, so when it is false nothing is
  // repainted.
  if (image.Empty() || image.BitsPerPixel() != 32) return;
  DrawPicture([&](std::uint8_t* destination, std::ptrdiff_t pitch, int w,
                  int h) { return scaler_.Scale(image, destination, pitch, w, h); },
              left, top, width, height);
}

void CanvasWindow::DrawPicture(const PaintFn& paint, int left, int top, int width, int height) {
  if (width < 1 || height < 1) return;
  CoverClientArea();
  const QRect target(left, top, width, height);
  const QRect visible = target.intersected(rect());
  if (visible.isEmpty()) return;
  // Pictures are painted as B, G, R, 255, which on a little-endian machine is the word
  // 0xAARRGGBB of QImage::Format_RGB32 with the top byte at 0xFF, as that format wants.
  if (rect().contains(target)) {
    // Paints in place: top rows down and 4 bytes per pixel across, with the canvas's own row
    // length as pitch, so pixels beside the rectangle stay untouched.
    std::uint8_t* at = canvas_.bits() + std::ptrdiff_t(top) * canvas_.bytesPerLine() + left * 4;
    if (!paint(at, canvas_.bytesPerLine(), width, height)) return;
  } else {
    if (scratch_.size() != target.size()) scratch_ = QImage(target.size(), QImage::Format_RGB32);
    if (scratch_.isNull()) return;
    if (!paint(scratch_.bits(), scratch_.bytesPerLine(), width, height)) return;
    QPainter painter(&canvas_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // With left at -10, visible starts at column 0 and the source at scratch column 10, so the
    // hidden columns are left out.
    painter.drawImage(visible.topLeft(), scratch_, visible.translated(-target.topLeft()));
  }
  repaint(visible);
}

void CanvasWindow::Place(std::function<void(const QMargins&)> place) {
  place_ = std::move(place);
  placedWith_ = FrameMargins();
  place_(placedWith_);
}

bool CanvasWindow::event(QEvent* event) {
  if (place_) {
    const QMargins frame = FrameMargins();
    if (frame != placedWith_) {
      // Recorded before the call, because moving the window inside place_ can bring further events
      // back here; they then find the margins equal.
      placedWith_ = frame;
      place_(frame);
      place_ = nullptr;
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress ||
               event->type() == QEvent::NonClientAreaMouseButtonPress) {
      place_ = nullptr; // the user has the window now
    }
  }
  return QWidget::event(event);
}

QMargins CanvasWindow::FrameMargins() const {
  return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void CanvasWindow::closeEvent(QCloseEvent* event) {
  // An accepted close event would hide the window.
  event->ignore();
  if (closeRequested_) closeRequested_();
}

void CanvasWindow::paintEvent(QPaintEvent* event) {
  CoverClientArea();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& area : event->region())
    painter.drawImage(area.topLeft(), canvas_, area);
}

void CanvasWindow::resizeEvent(QResizeEvent* event) {
  CoverClientArea();
  QWidget::resizeEvent(event);
}

void CanvasWindow::CoverClientArea() {
  // Takes the larger of each dimension: a canvas of 800x600 and a window of 640x700 need 800x700.
  const QSize needed = canvas_.size().expandedTo(size());
  if (needed == canvas_.size()) return;
  QImage grown(needed, QImage::Format_RGB32);
  if (grown.isNull()) return;
  grown.fill(palette().color(QPalette::Window));
  if (!canvas_.isNull()) {
    QPainter painter(&grown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, canvas_);
  }
  canvas_ = std::move(grown);
}

} // namespace vodu::platform
