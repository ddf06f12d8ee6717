// Placeholder until the renderer lands.
#include "mosaic/renderer.h"

namespace vodu::mosaic {

class RendererState {};

Renderer::Renderer(const ShadeTable&) : state_(new RendererState) {}
Renderer::~Renderer() { delete state_; }

RenderResult Renderer::RenderFrame(const platform::Image& source, platform::Image&) {
  return source.Empty() ? RenderResult::NoFrame : RenderResult::Rendered;
}

} // namespace vodu::mosaic
