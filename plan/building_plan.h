// The building plan of a mosaic mapped onto a palette, as a PDF: first the legend (the parts
// list: each colour's number, a swatch, its name, hex and count), then one A4 page per section of
// 16 x 16 bricks, left to right and top to bottom, each headed by its position and showing every
// brick as a square of its colour marked with the colour's number.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mosaic/parts_list.h"
#include "platform/byte_sink.h"

namespace vodu::plan {

inline constexpr int SectionSide = 16; // bricks on each side of a section

struct PlanMosaic {
  int width = 0;                            // bricks across, 1..
  int height = 0;                           // bricks down
  std::span<const std::uint8_t> indices;    // width * height palette indices, row by row
  const mosaic::PartsList* parts = nullptr; // counted from indices; names in UTF-8, as palettes
                                            // hold them, cut to fit the legend's column
  std::string title; // printed at the top of the legend, such as the picture's file name: any
                     // bytes, shown as platform::EscapeControls shows them
};

// Sections across and down, and the pages of the legend (rows of 2 columns, as many pages as the
// colours need: one for up to 100 colours).
int SectionsAcross(const PlanMosaic& mosaic);
int SectionsDown(const PlanMosaic& mosaic);
int LegendPages(const mosaic::PartsList& parts);

// What WriteBuildingPlan returns when it was stopped.
inline constexpr std::string_view PlanStopped = "stopped before its last page";

// Writes the plan into sink. Empty on success, otherwise what failed: cairo's own words, the
// sink's refusal ("writing the file failed"), or PlanStopped once stop (when given) was found
// true between two pages (a plan of thousands of sections takes seconds).
std::string WriteBuildingPlan(const PlanMosaic& mosaic, platform::ByteSink& sink,
                              const std::atomic<bool>* stop = nullptr);

} // namespace vodu::plan
