/*
 * Draws a building plan as a PDF with cairo: legend pages with the parts list, then one page per
 * section, row by row. WriteBuildingPlan owns the surface and context and closes each page with
 * cairo_show_page, while the output reaches the caller's sink through WriteToSink. The text
 * helpers set font and size themselves but draw in whatever colour was set last, so callers set
 * the colour first. Drawing calls are not checked one by one, because cairo keeps the first error
 * until it is read at the end.
 */
#include "plan/building_plan.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>

#include "mosaic/colour_difference.h"
#include "mosaic/palette.h"
#include "platform/text.h"

namespace vodu::plan {
namespace {

// A4 in PostScript points (1/72 inch).
constexpr double PageWidth = 595.276;
constexpr double PageHeight = 841.890;
constexpr double Margin = 40;
// 16 bricks take 480 of the page's 595 points, which leaves about 57 on each side for the row
// numbers.
constexpr double Cell = 30; // points on a side of one brick on a section page
constexpr int LegendRowsPerColumn = 50;
// 50 rows of 13 points starting at 126 end at 776, above the bottom margin at about 802; raising
// either number has to keep to that.
constexpr double LegendRow = 13;
constexpr const char* Font = "DejaVu Sans";

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// closure is the sink given to cairo when the surface was made. A refused write becomes an error
// status that cairo holds on to, and WriteBuildingPlan reports it at the end.
cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<platform::ByteSink*>(closure)->Write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                        : CAIRO_STATUS_WRITE_ERROR;
}

void SetColour(cairo_t* cr, platform::ColourValue c) {
  cairo_set_source_rgb(cr, platform::Red(c) / 255.0, platform::Green(c) / 255.0,
                       platform::Blue(c) / 255.0);
}

// Black text on light colours, white on dark ones.
bool DarkText(platform::ColourValue c) { return mosaic::OklabFromSrgb(c).l > 0.62; }

// (x, y) is the left end of the baseline, not the top corner of the text.
void Text(cairo_t* cr, double x, double y, double size, const std::string& text,
          bool bold = false) {
  cairo_select_font_face(cr, Font, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// text centred on (x, y).
void CentredText(cairo_t* cr, double x, double y, double size, const std::string& text) {
  cairo_select_font_face(cr, Font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // Centres the inked box rather than the advance. The bearings are the distance from the text's
  // origin to that box: with x = 100, width 6 and bearing 1 the origin goes to 96 and the ink
  // covers 97 to 103.
  cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing,
                y - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, text.c_str());
}

std::string Number(std::int64_t n) { return platform::DecimalText(n); }

// "1 colour", "2 colours".
std::string Count(std::int64_t n, const std::string& noun) {
  return Number(n) + " " + noun + (n == 1 ? "" : "s");
}

// The width text takes in the font at size, in points.
double Advance(cairo_t* cr, const std::string& text, double size, bool bold = false) {
  // Font, weight and size must be chosen exactly as in Text, or the measured width would not be
  // the width drawn.
  cairo_select_font_face(cr, Font, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The advance rather than the ink width, so spaces at the ends count too.
  return extents.x_advance;
}

// text (UTF-8) as it fits in width points in the font at size: whole characters, with an
// ellipsis after those that fit when it is cut.
std::string Fitted(cairo_t* cr, const std::string& text, double size, double width,
                   bool bold = false) {
  if (Advance(cr, text, size, bold) <= width) return text;
  // Where characters start (not at a continuation byte), among the first 200: more than the
  // narrowest glyphs fit across the page.
  std::vector<std::size_t> starts;
  // In UTF-8 a continuation byte has the form 10xxxxxx; cutting only at other bytes keeps valid
  // text from being split inside a character.
  for (std::size_t k = 0; k < text.size() && starts.size() < 200; ++k)
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) starts.push_back(k);
  // Tries the longest cut first, so the first that fits is the best. starts[n - 1] is where
  // character n begins, so the cut keeps n - 1 characters: "abcd" is tried as three letters, then
  // two, one and none, each with the ellipsis.
  for (std::size_t n = starts.size(); n > 0; --n) {
    const std::string cut = text.substr(0, starts[n - 1]) + "\u2026";
    if (Advance(cr, cut, size, bold) <= width) return cut;
  }
  // Here even the bare ellipsis is wider than width; it is returned all the same, so the reader
  // still sees that something was cut.
  return "\u2026";
}

// Leaves grey as the current colour, so text drawn afterwards needs its own colour set again.
void Swatch(cairo_t* cr, double x, double y, double w, double h, platform::ColourValue c) {
  cairo_rectangle(cr, x, y, w, h);
  SetColour(cr, c);
  // Keeps the rectangle as the current path, which the stroke below then outlines.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
}

// page counts from 0 and must be below LegendPages. mosaic.parts must not be null.
void DrawLegendPage(cairo_t* cr, const PlanMosaic& mosaic, int page) {
  const auto& rows = mosaic.parts->rows;
  cairo_set_source_rgb(cr, 0, 0, 0);
  // A file name is any bytes: shown as the terminal shows it, valid UTF-8 without controls.
  const std::string title = platform::EscapeControls(mosaic.title);
  const double line = PageWidth - 2 * Margin;
  Text(cr, Margin, 56, 16,
       Fitted(cr, "Building plan" + (title.empty() ? "" : ": " + title), 16, line, true), true);
  const int across = SectionsAcross(mosaic), down = SectionsDown(mosaic);
  const std::string counts = Number(mosaic.width) + " x " + Number(mosaic.height) + " bricks, " +
                             Number(std::int64_t(mosaic.parts->bricks)) + " in all, " +
                             Count(int(rows.size()), "colour") + ";";
  const std::string sections = Count(across * down, "section") + " of 16 x 16 (" + Number(across) +
                               " across, " + Number(down) + " down) on the pages that follow.";
  // Two lines: with thousands of sections one would run off the page.
  Text(cr, Margin, 78, 10, counts);
  Text(cr, Margin, 92, 10, sections);
  Text(cr, Margin, 110, 10,
       "Parts list" +
           (LegendPages(*mosaic.parts) > 1
                ? " (page " + Number(page + 1) + " of " + Number(LegendPages(*mosaic.parts)) + ")"
                : std::string()) +
           ": number, colour, name, hex, bricks");
  const double columnWidth = (PageWidth - 2 * Margin) / 2;
  // Two columns of 50 make 100 parts a page, so page 1 starts at rows[100].
  const std::size_t first = std::size_t(page) * 2 * LegendRowsPerColumn;
  for (std::size_t k = first; k < std::min(rows.size(), first + 2 * LegendRowsPerColumn); ++k) {
    const std::size_t place = k - first;
    const double x = Margin + double(place / LegendRowsPerColumn) * columnWidth;
    const double y = 126 + double(place % LegendRowsPerColumn) * LegendRow;
    const auto& row = rows[k];
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x, y + 9, 8, Number(row.number));
    Swatch(cr, x + 22, y + 1, 20, 10, row.colour);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // 118 points from x + 48 end at x + 166, just short of the hex name at x + 170.
    Text(cr, x + 48, y + 9, 8, Fitted(cr, row.name, 8, 118));
    Text(cr, x + 170, y + 9, 8, mosaic::HexName(row.colour));
    Text(cr, x + 212, y + 9, 8, Number(std::int64_t(row.count)));
  }
}

// Where this section lies among all of them: a small map with it filled in.
void DrawSectionMap(cairo_t* cr, const PlanMosaic& mosaic, int column, int row, double top) {
  const int across = SectionsAcross(mosaic), down = SectionsDown(mosaic);
  const double room = PageHeight - Margin - top;
  // Squares are at most 12 points and shrink until the whole map fits both ways: 100 sections
  // across allow only 515.276 / 100, about 5.15 points. Both counts are at least 1 here, since a
  // section page is being drawn.
  const double side = std::min({12.0, (PageWidth - 2 * Margin) / across, room / down});
  for (int r = 0; r < down; ++r)
    for (int c = 0; c < across; ++c) {
      cairo_rectangle(cr, Margin + c * side, top + r * side, side, side);
      if (c == column && r == row) {
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        // The path survives the fill, so the current section gets the same outline as the others.
        cairo_fill_preserve(cr);
      }
      cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
      cairo_set_line_width(cr, 0.5);
      cairo_stroke(cr);
    }
}

void DrawSectionPage(cairo_t* cr, const PlanMosaic& mosaic, int column, int row) {
  const int across = SectionsAcross(mosaic), down = SectionsDown(mosaic);
  const int x0 = column * SectionSide, y0 = row * SectionSide;
  // Sections at the right and bottom edges may be partial. In a mosaic 40 bricks wide, column 2
  // starts at x0 = 32 and has w = 8, so its heading says bricks 33 to 40.
  const int w = std::min(SectionSide, mosaic.width - x0),
            h = std::min(SectionSide, mosaic.height - y0);
  cairo_set_source_rgb(cr, 0, 0, 0);
  Text(cr, Margin, 56, 14,
       "Section " + Number(row * across + column + 1) + " of " + Number(across * down) +
           ": column " + Number(column + 1) + ", row " + Number(row + 1),
       true);
  Text(cr, Margin, 76, 10,
       "Bricks " + Number(x0 + 1) + " to " + Number(x0 + w) + " from the left, " + Number(y0 + 1) +
           " to " + Number(y0 + h) + " from the top");
  // Centred for a full section even when this one is partial, so the grid starts at the same place
  // on each section page.
  const double left = (PageWidth - SectionSide * Cell) / 2, top = 110;
  for (int i = 0; i < w; ++i) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    CentredText(cr, left + (i + 0.5) * Cell, top - 8, 7, Number(x0 + i + 1));
  }
  for (int j = 0; j < h; ++j) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    CentredText(cr, left - 11, top + (j + 0.5) * Cell, 7, Number(y0 + j + 1));
  }
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Indices are stored row by row over the whole mosaic, so the step between rows is its full
      // width, not w.
      const std::uint8_t index =
          mosaic.indices[std::size_t(y0 + j) * std::size_t(mosaic.width) + std::size_t(x0 + i)];
      // Part numbers count from 1 and rows from 0, hence the subtraction. It needs rows in the
      // order of their numbers, and a number of at least 1 for each index that occurs in the
      // mosaic. With an empty list colour 0 stands in.
      const platform::ColourValue colour =
          mosaic.parts->rows.empty()
              ? 0
              : mosaic.parts->rows[std::size_t(mosaic.parts->numberOf[index] - 1)].colour;
      const double x = left + i * Cell, y = top + j * Cell;
      Swatch(cr, x, y, Cell, Cell, colour);
      // Black or white by the brick's lightness, set after Swatch because that changes the current
      // colour.
      const double level = DarkText(colour) ? 0.0 : 1.0;
      cairo_set_source_rgb(cr, level, level, level);
      CentredText(cr, x + Cell / 2, y + Cell / 2, 10, Number(mosaic.parts->numberOf[index]));
    }
  // Heavier lines every 4 bricks, for counting.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.2);
  // Drawn after the bricks so that their fills do not cover these lines. They count from the
  // section's own left edge: with w = 10 they fall at 0, 4 and 8. The one stroke below draws all
  // of both directions.
  for (int i = 0; i <= w; i += 4) {
    cairo_move_to(cr, left + i * Cell, top);
    cairo_line_to(cr, left + i * Cell, top + h * Cell);
  }
  for (int j = 0; j <= h; j += 4) {
    cairo_move_to(cr, left, top + j * Cell);
    cairo_line_to(cr, left + w * Cell, top + j * Cell);
  }
  cairo_stroke(cr);
  DrawSectionMap(cr, mosaic, column, row, top + SectionSide * Cell + 24);
}

} // namespace

int SectionsAcross(const PlanMosaic& mosaic) {
  // Rounds up, so a partial section counts as one: 40 bricks give 55 / 16 = 3 and 32 give 47 / 16
  // = 2.
  return (mosaic.width + SectionSide - 1) / SectionSide;
}
int SectionsDown(const PlanMosaic& mosaic) {
  return (mosaic.height + SectionSide - 1) / SectionSide;
}
int LegendPages(const mosaic::PartsList& parts) {
  const int perPage = 2 * LegendRowsPerColumn;
  // 100 parts fit on one page and 101 need two. An empty list still gets a page, as the first one
  // also carries the title and the counts.
  return std::max(1, (int(parts.rows.size()) + perPage - 1) / perPage);
}

// Returns an empty string on success, PlanStopped when stopped, and otherwise a message. The sink
// has to outlive this call's surface, which writes to it while drawing and when finished.
std::string WriteBuildingPlan(const PlanMosaic& mosaic, platform::ByteSink& sink,
                              const std::atomic<bool>* stop) {
  Surface surface(cairo_pdf_surface_create_for_stream(WriteToSink, &sink, PageWidth, PageHeight),
                  cairo_surface_destroy);
  // No null test is needed: cairo_create returns a context even for a failed surface, and that
  // context carries the error to the status read below.
  Context cr(cairo_create(surface.get()), cairo_destroy);
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  for (int page = 0; page < LegendPages(*mosaic.parts); ++page) {
    DrawLegendPage(cr.get(), mosaic, page);
    cairo_show_page(cr.get());
  }
  for (int row = 0; row < SectionsDown(mosaic); ++row)
    for (int column = 0; column < SectionsAcross(mosaic); ++column) {
      // Looked at once before each section page, so a stop takes effect after the page in hand.
      // The sink is then left with less than the whole plan.
      if (stopped()) return std::string(PlanStopped);
      DrawSectionPage(cr.get(), mosaic, column, row);
      cairo_show_page(cr.get());
    }
  // Has to be read before the context is released in the next line.
  const cairo_status_t drawn = cairo_status(cr.get());
  cr.reset();
  // Finishing writes out what is still pending and may call WriteToSink again, so the surface's
  // status counts only after it. An error from drawing takes precedence, being the earlier one.
  cairo_surface_finish(surface.get());
  const cairo_status_t status =
      drawn != CAIRO_STATUS_SUCCESS ? drawn : cairo_surface_status(surface.get());
  if (status == CAIRO_STATUS_WRITE_ERROR) return "writing the file failed";
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  return {};
}

} // namespace vodu::plan
