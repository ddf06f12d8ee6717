// The picture the player shows of a frame, made the way the player made it while it rendered
// every frame's whole mosaic: the mosaic rendered, then scaled into the picture area by the
// image scaler. What the window shows must match it byte for byte.
#pragma once

#include <span>
#include <string>

#include <QImage>
#include <QSize>

#include "platform/image.h"

namespace vodu::testing {

// The mosaic scaled to area. A null image when the mosaic is empty.
QImage PictureOfMosaic(const platform::Image& mosaic, QSize area);

// Of the frame the PNG bytes (or the file called name) decode to as the player reads them; a
// null image when the frame does not decode or has no mosaic.
QImage PictureOfFrame(std::span<const std::uint8_t> png, QSize area);
QImage PictureOfFrameFile(const std::string& name, QSize area);

} // namespace vodu::testing
