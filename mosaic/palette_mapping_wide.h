// The plain and ordered mapping's passes eight bricks at a time with AVX2, for 32-bit pictures.
// Each gives exactly what the plain loops in palette_mapping.cpp give, entry for entry; the
// lists they write must have room for 8 entries past the most they can hold, as the vector
// stores write whole groups of 8 and count only the entries kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mosaic/fast_oklab.h"
#include "platform/image.h"

namespace vodu::mosaic::wide {

// Whether this processor runs the passes below.
bool Available();

// The bricks whose pixels changed since the frame before, by their number in the picture, the
// byte offset of their pixel from the first row of the rows being listed, their target colour
// (the pixel plus the mask's offset, clamped), its place in the nearest-colour table and their
// palette index in the frame before.
struct ChangedLists {
  std::uint32_t* bricks;
  std::uint32_t* offsets;
  platform::ColourValue* targets;
  std::uint32_t* places;
  std::uint32_t* previous;
};

// The first pass over count bricks of one row, a multiple of 8, from brick on: pixels holds
// their 32-bit pixels, offset the first one's byte offset for the lists. Every brick is written
// in its palette colour of the frame before (alpha kept) and its bytes recorded in
// previousBytes; those whose bytes differ from the recorded ones, or all when !sameScene, are
// appended to lists from entry listed on. mask: the ordered mask's row of 8 offsets, or null.
// Returns the new number of entries.
std::size_t ListChanged(std::uint8_t* pixels, std::uint32_t offset, std::uint32_t brick,
                        std::size_t count, bool sameScene, const int* mask,
                        std::uint32_t* previousBytes, const std::uint8_t* indices,
                        const std::uint32_t* paletteBytes, const ChangedLists& lists,
                        std::size_t listed);

// Of the count listed bricks, those whose nearest colour (nearest[k], one byte each, readable 8
// bytes past count) is not their previous one: their positions k into which and their targets
// into colours, in order. Returns how many.
std::size_t ListDiffering(const std::uint8_t* nearest, const std::uint32_t* previous,
                          const platform::ColourValue* targets, std::size_t count,
                          std::uint32_t* which, platform::ColourValue* colours);

// Of asks bricks at list positions which[j] with targets colours[j], those whose previous colour
// fails the hold test against their nearest (PaletteMapping's Holds on FastOklab, the same float
// operations): their list positions into failing, in order. palette: the palette's colours in
// Oklab. Returns how many.
std::size_t ListNotHolding(const platform::ColourValue* colours, const std::uint32_t* which,
                           std::size_t asks, const std::uint8_t* nearest,
                           const std::uint32_t* previous, const FastLab* palette, float tolerance,
                           std::uint32_t* failing);

} // namespace vodu::mosaic::wide
