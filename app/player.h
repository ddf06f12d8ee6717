// What the player works with: the window, the two images, the shade table, the renderer and a
// tick source. One per program; made at start-up, kept until shutdown.
#pragma once

#include <memory>

#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/qt/window_layer.h"

namespace vodu::app {

struct Player {
  Player(platform::WindowLayer& window, platform::TickSource& ticks)
      : window(window), ticks(ticks) {}

  platform::WindowLayer& window;
  platform::ImageSlots slots; // Source: the template, then the latest frame; Brick: the mosaic
  mosaic::ShadeTable shades;  // all zero until the shade table is built
  std::unique_ptr<mosaic::Renderer> renderer; // holds the capture grid; made once shades exist
  platform::TickSource& ticks;
};

} // namespace vodu::app
