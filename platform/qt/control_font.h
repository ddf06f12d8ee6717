// The controls' font: the default GUI font's family at a pixel size chosen so texts fit.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace vodu::platform {

// Control geometry is given in pixels, so the font is sized in pixels too. The largest size is
// that of the classic 8-point dialog font at 96 dots per inch; below the smallest, text stops
// being readable and is left to be cut off instead.
inline constexpr int LargestFontPixels = 11;
inline constexpr int SmallestFontPixels = 8;

// The system's general (GUI) font at the given pixel size.
QFont ControlFont(int pixels);

// Whether text, drawn in font, fits whole inside the room that widget's kind leaves for it: a
// label's contents, a push button's face inside its bevel, a check box's area right of the box.
// Widgets of other kinds always answer true.
bool TextFits(const QWidget& widget, const QString& text, const QFont& font);

} // namespace vodu::platform
