/*
 * Takes a file or PNG bytes through decoding, mosaic rendering and scaling to a QImage, each
 * function handing its result to the one above it. The engine has to start before its renderer is
 * used, and a step that reports failure ends the chain with a null image.
 */
#include "tests/support/shown_picture.h"

#include "engine/engine_start.h"
#include "frames/png_reader.h"
#include "mosaic/brick_painter.h"
#include "platform/image_scale.h"
#include "tests/support/file_bytes.h"

namespace vodu::testing {

QImage PictureOfMosaic(const platform::Image& mosaic, QSize area) {
  QImage picture(area, QImage::Format_RGB32);
  platform::ImageScaler scaler;
  if (!scaler.Scale(mosaic, picture.bits(), picture.bytesPerLine(), area.width(), area.height()))
    return {};
  return picture;
}

QImage PictureOfFrame(std::span<const std::uint8_t> png, QSize area) {
  platform::ImageSlots slots;
  engine::Engine engine;
  if (!engine::StartEngine(slots.source, engine)) return {};
  if (!frames::Succeeded(frames::ReadPng(png, slots.source, mosaic::MaxFrameSide))) return {};
  if (engine.renderer->RenderFrame(slots.source, slots.brick) != mosaic::RenderResult::Rendered)
    return {};
  return PictureOfMosaic(slots.brick, area);
}

QImage PictureOfFrameFile(const std::string& name, QSize area) {
  return PictureOfFrame(ReadFileBytes(name), area);
}

} // namespace vodu::testing
