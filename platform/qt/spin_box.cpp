/*
 * Builds a number field with two arrow buttons from separate child widgets of one parent. Arrow
 * clicks and the Up and Down keys both go through Step, which first takes over what was typed,
 * then changes and shows the value. Typed text is otherwise left alone until Value or Step reads
 * it, so half-typed numbers are not corrected under the user's hands. The used_ callback reports
 * edits, steps and focus changes.
 */
#include "platform/qt/spin_box.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace vodu::platform {
namespace {

// The field: a line edit that steps on Up and Down and reports focus changes.
class SpinField final : public QLineEdit {
public:
  SpinField(QWidget* parent, std::function<void(int)> step, std::function<void()> focusChanged)
      : QLineEdit(parent), step_(std::move(step)), focusChanged_(std::move(focusChanged)) {}

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
      // Handled here and not passed to the line edit, so the key only steps.
      step_(event->key() == Qt::Key_Up ? 1 : -1);
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    // The base class goes first, so the callback sees the field with its focus change already
    // handled.
    QLineEdit::focusInEvent(event);
    focusChanged_();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    focusChanged_();
  }

private:
  std::function<void(int)> step_;
  std::function<void()> focusChanged_;
};

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType direction, const QRect& place) {
  auto* arrow = new QToolButton(parent);
  arrow->setArrowType(direction);
  arrow->setAutoRepeat(true);
  // Clicking an arrow leaves the focus where it was, so it causes no focus notices from the field.
  arrow->setFocusPolicy(Qt::NoFocus);
  arrow->setGeometry(place);
  return arrow;
}

} // namespace

// Accepts one optional sign and 1 to 9 digits, with blanks around them: " -12 " gives -12, while
// "+", "1 2" and an empty text give nothing.
std::optional<int> ParseWholeNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  qsizetype at = 0;
  bool negative = false;
  if (at < trimmed.size() && (trimmed[at] == u'+' || trimmed[at] == u'-')) {
    negative = trimmed[at] == u'-';
    ++at;
  }
  const qsizetype digits = trimmed.size() - at;
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop cannot overflow.
  // Leading zeros count as digits too.
  if (digits < 1 || digits > 9) return std::nullopt;
  int value = 0;
  for (; at < trimmed.size(); ++at) {
    const char16_t c = trimmed[at].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + int(c - u'0');
  }
  return negative ? -value : value;
}

// A maximum below the minimum is raised to it, because std::clamp needs its bounds in order.
SpinBox::SpinBox(QWidget* parent, const QRect& box, int minimum, int maximum,
                 std::function<void()> used)
    : minimum_(minimum), maximum_(std::max(minimum, maximum)), value_(minimum),
      used_(std::move(used)) {
  // A box 100 wide and 21 high gets arrows 10 wide and a field of 90; the up arrow is 10 high and
  // the down arrow takes the remaining 11.
  const int arrowWidth = box.height() / 2;
  const int fieldWidth = box.width() - arrowWidth;
  // The callbacks hold this, so the object must stay at its address while the widgets can call
  // them.
  field_ = new SpinField(
      parent, [this](int delta) { Step(delta); }, [this] { used_(); });
  field_->setGeometry(box.left(), box.top(), fieldWidth, box.height());
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // textEdited fires for the user's edits but not for setText, so SetValue and SetText do not
  // trigger used_ here.
  QObject::connect(field_, &QLineEdit::textEdited, [this] { used_(); });
  const int upHeight = box.height() / 2;
  up_ = MakeArrow(parent, Qt::UpArrow,
                  QRect(box.left() + fieldWidth, box.top(), arrowWidth, upHeight));
  down_ = MakeArrow(
      parent, Qt::DownArrow,
      QRect(box.left() + fieldWidth, box.top() + upHeight, arrowWidth, box.height() - upHeight));
  QObject::connect(up_, &QToolButton::clicked, [this] { Step(1); });
  QObject::connect(down_, &QToolButton::clicked, [this] { Step(-1); });
  SetValue(minimum_);
  // The parent may already be on screen; children added later are hidden until shown.
  field_->show();
  up_->show();
  down_->show();
}

int SpinBox::Value() {
  TakeOverText();
  return value_;
}

void SpinBox::SetValue(int value) {
  value_ = std::clamp(value, minimum_, maximum_);
  field_->setText(QString::number(value_));
}

// Leaves value_ as it is; the text counts only once TakeOverText reads it and finds it valid.
void SpinBox::SetText(const QString& text) { field_->setText(text); }

void SpinBox::SetObjectNames(const QString& base) {
  field_->setObjectName(base);
  up_->setObjectName(base + QStringLiteral("-up"));
  down_->setObjectName(base + QStringLiteral("-down"));
}

void SpinBox::Step(int delta) {
  // Makes the step start from the typed number: with 5 stored and 40 typed, Up gives 41 if the
  // range allows it.
  TakeOverText();
  SetValue(value_ + delta);
  used_();
}

void SpinBox::TakeOverText() {
  const std::optional<int> typed = ParseWholeNumber(field_->text());
  // Text that is no number or lies out of range keeps the last value: in a range of 0 to 100,
  // typing 250 changes nothing.
  if (typed && *typed >= minimum_ && *typed <= maximum_) value_ = *typed;
}

} // namespace vodu::platform
