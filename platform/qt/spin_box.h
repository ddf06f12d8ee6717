// A whole-number spin box: a free-text field beside an up/down arrow pair.
#pragma once

#include <functional>
#include <optional>

#include <QRect>
#include <QString>

class QLineEdit;
class QToolButton;
class QWidget;

namespace vodu::platform {

// The whole decimal number that text spells: optional blanks around an optional sign and 1 to 9
// digits. Nothing for anything else (empty text, words, "7a", "1e2", more digits).
std::optional<int> ParseWholeNumber(const QString& text);

// The field takes any characters; the value in force changes only through the arrows, the Up and
// Down keys, SetValue, and a read that finds a whole number within the range in the field. The
// value is always within minimum..maximum. Both parts are children of parent (which owns them).
class SpinBox {
public:
  // box: the whole control; the field takes its left part, the arrows the right part, half the
  // box's height wide. used is called for each arrow click or Up/Down key, each change of the
  // field's text by the user, and each time the field gains or loses the focus.
  SpinBox(QWidget* parent, const QRect& box, int minimum, int maximum, std::function<void()> used);
  SpinBox(const SpinBox&) = delete;
  SpinBox& operator=(const SpinBox&) = delete;

  // Takes over the field's text when it is a whole number within the range, then answers the
  // value in force; text that is not leaves both the value and the text as they were.
  int Value();
  // Clamps value to the range and writes it into the field as plain digits.
  void SetValue(int value);
  void SetText(const QString& text);
  QLineEdit* Field() const { return field_; }
  void SetObjectNames(const QString& base);

private:
  void Step(int delta);
  void TakeOverText();

  int minimum_;
  int maximum_;
  int value_;
  std::function<void()> used_;
  QLineEdit* field_;
  QToolButton* up_;
  QToolButton* down_;
};

} // namespace vodu::platform
