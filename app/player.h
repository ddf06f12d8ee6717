// What the player works with: the window, the two images, the shade table, the renderer, the
// converted picture and a tick source. One per program; made at start-up, kept until shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/converted_picture.h"
#include "frames/png_writer.h"
#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/qt/window_layer.h"

namespace vodu::app {

// Writes the picture's mosaic under a converted frame's name; true when the file was written.
// The player does not look at the answer.
using SaveFn = std::function<bool(const std::string& name, const platform::Image& brickImage)>;

struct Player {
  Player(platform::WindowLayer& window, platform::TickSource& ticks)
      : window(window), ticks(ticks) {}

  platform::WindowLayer& window;
  // Source: the template, then the latest frame; Brick: the mosaic a save writes.
  platform::ImageSlots slots;
  mosaic::ShadeTable shades;                  // all zero until the shade table is built
  std::unique_ptr<mosaic::Renderer> renderer; // holds the capture grid; made once shades exist
  // What the window shows: the last converted frame, kept with the renderer's help over slots.
  std::unique_ptr<engine::ConvertedPicture> picture;
  platform::TickSource& ticks;
  // The save step of every pass while SaveCheckBox is ticked: the PNG file written in place of
  // any older one. Tests wrap it to put a failing device under the real encoder.
  SaveFn save = frames::SaveFrame;
};

} // namespace vodu::app
