// The mosaic renderer: every source pixel becomes a 16 x 16 brick shaded by the shade table.
#pragma once

#include "mosaic/shade_table.h"
#include "platform/image.h"

namespace vodu::mosaic {

// The single-precision number nearest to 1/255: bit pattern 0x3B808081, 8421505 / 2^31.
inline constexpr std::uint32_t ChannelScaleBits = 0x3B808081u;

// c * ChannelScale for a channel value c (0..255), rounded once to single precision.
float ChannelFactor(int c);

// The output level (0..255) of one channel: (s + f) * 255 in double precision, rounded to nearest
// with halves to even, clamped.
int ShadeLevel(float shade, float factor);

enum class RenderResult {
  Rendered,
  NoFrame,  // the source image is empty; the brick image keeps what it holds
  TooLarge, // the mosaic would exceed the largest image side; the brick image keeps what it holds
  NoMemory, // the brick image could not be made at the new size; it is left empty
};

class RendererState; // capture grid and level table

// One renderer per thread of work; it owns its capture grid and tables.
class Renderer {
public:
  explicit Renderer(const ShadeTable& shades);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Captures sourceImage's pixels, gives brickImage 16 times its size in each direction
  // (recreating it only when the size differs) and paints every brick pixel.
  RenderResult RenderFrame(const platform::Image& sourceImage, platform::Image& brickImage);

private:
  RendererState* state_;
};

} // namespace vodu::mosaic
