// Start-up of the engine: the shade table from the built-in brick template, and a renderer.
#pragma once

#include <memory>

#include "mosaic/renderer.h"
#include "mosaic/shade_table.h"
#include "platform/image.h"

namespace vodu::engine {

// Decodes the built-in brick template into templateImage, where it stays (the player keeps it
// in its source slot until the first frame), and builds shades from it. False when it did not
// decode to its 16 x 16 picture, which happens only when memory runs out; shades are then left
// as they were.
bool BuildShades(platform::Image& templateImage, mosaic::ShadeTable& shades);

// The engine as start-up leaves it for one thread of work.
struct Engine {
  mosaic::ShadeTable shades;                  // all zero until built
  std::unique_ptr<mosaic::Renderer> renderer; // with its zero-filled capture grid
};

// BuildShades, then a renderer made from the table. False, with no renderer, when the template
// did not decode. Throws std::bad_alloc when the renderer's few MB cannot be had.
bool StartEngine(platform::Image& templateImage, Engine& engine);

} // namespace vodu::engine
