/*
 * Measures a text in a candidate font against the room a control's style leaves for it, without
 * changing the control.
 */
#include "platform/qt/control_font.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace vodu::platform {
namespace {

// An invalid rectangle stands for a kind of widget not handled here; TextFits takes it as no
// restriction.
QRect TextRoom(const QWidget& widget, const QString& text) {
  if (qobject_cast<const QLabel*>(&widget)) return widget.contentsRect();
  QStyleOptionButton option;
  // Copies the widget's rectangle and state, but not its text, which is set separately.
  option.initFrom(&widget);
  option.text = text;
  if (qobject_cast<const QCheckBox*>(&widget)) {
    return widget.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &widget);
  }
  if (qobject_cast<const QPushButton*>(&widget)) {
    return widget.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &widget);
  }
  return {};
}

} // namespace

QFont ControlFont(int pixels) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixels);
  return font;
}

bool TextFits(const QWidget& widget, const QString& text, const QFont& font) {
  const QRect room = TextRoom(widget, text);
  if (!room.isValid()) return true;
  const QFontMetrics metrics(font);
  // Measures the text as a single line, and by the font's full line height, whichever letters it
  // has.
  return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
}

} // namespace vodu::platform
