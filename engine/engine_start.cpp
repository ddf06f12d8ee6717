/*
 * Builds the shade table from the brick template and a renderer on top of it.
 */
#include "engine/engine_start.h"

#include "frames/png_reader.h"
#include "mosaic/brick_template.h"

namespace vodu::engine {

bool BuildShades(platform::Image& templateImage, mosaic::ShadeTable& shades) {
  frames::ReadPng(mosaic::BrickTemplate, templateImage);
  return mosaic::BuildShadeTable(templateImage, shades);
}

bool StartEngine(platform::Image& templateImage, Engine& engine) {
  // Dropped before its shades are rebuilt; after a failure the engine is left without a renderer.
  engine.renderer.reset();
  if (!BuildShades(templateImage, engine.shades)) return false;
  engine.renderer = std::make_unique<mosaic::Renderer>(engine.shades);
  return true;
}

} // namespace vodu::engine
