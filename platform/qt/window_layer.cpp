/*
 * Turns what Qt delivers into numeric codes that the program takes one at a time. Handlers on the
 * window and its controls post a code and a control number; WaitEvent and PollEvent take from that
 * queue and run Qt's dispatcher only when it is empty. All of this shares one State, whose address
 * stays the same for the layer's life, so the handlers can hold a reference to it. OpenWindow must
 * succeed before a control can be created, and CloseWindows undoes both.
 */
#include "platform/qt/window_layer.h"

#include <map>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "platform/qt/canvas_window.h"
#include "platform/qt/control_font.h"
#include "platform/qt/event_queue.h"
#include "platform/qt/folder_dialog.h"
#include "platform/qt/spin_box.h"
#include "platform/qt/window_placement.h"

namespace vodu::platform {
namespace {

enum class ControlKind { Button, CheckBox, Label, Spin };

// spin is set for the Spin kind alone, so kind has to be checked before it is used.
struct Control {
  ControlKind kind;
  QWidget* widget; // owned by the window; for a spin box, its field
  std::unique_ptr<SpinBox> spin;
};

// Counts the events the application delivers while it is installed.
class EventCounter final : public QObject {
public:
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
  int count = 0;
};

QString FromLocal(const std::string& text) { return QString::fromLocal8Bit(text); }

} // namespace

struct WindowLayer::State {
  CanvasWindow* window = nullptr;
  std::map<int, Control> controls;
  QWidget* lastFocusable = nullptr;
  // Goes down as controls are added and is set back only when the next window opens.
  int fontPixels = LargestFontPixels;
  EventQueue queue;
  int eventControl = -1;
  FolderChooser chooser;

  void Post(int code, int control) { queue.Push({code, control}); }

  // Needs a queue that is not empty, which both callers check first. Recording the control here
  // and not in Post makes EventControl() answer for the code just returned, not for one still
  // waiting.
  int TakeQueued() {
    const QueuedEvent event = queue.Take();
    eventControl = event.control;
    return event.code;
  }

  // Shrinks the shared font until every text control's text fits its box.
  void FitSharedFont() {
    // Stops at SmallestFontPixels even when a text still does not fit. The size never steps up
    // here, so room found for earlier controls is not lost.
    while (fontPixels > SmallestFontPixels && !AllTextsFit(ControlFont(fontPixels))) {
      --fontPixels;
    }
    window->setFont(ControlFont(fontPixels));
  }

  bool AllTextsFit(const QFont& font) const {
    for (const auto& [number, control] : controls) {
      if (control.kind == ControlKind::Spin) continue;
      if (!TextFits(*control.widget, TextOf(control), font)) return false;
    }
    return true;
  }

  static QString TextOf(const Control& control) {
    if (auto* label = qobject_cast<QLabel*>(control.widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) return button->text();
    return {};
  }

  // Expects a widget that already has its geometry and text, because the shared font is fitted to
  // them before this returns.
  void Add(int number, ControlKind kind, QWidget* widget, std::unique_ptr<SpinBox> spin = {}) {
    widget->setObjectName(QStringLiteral("control-%1").arg(number));
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (lastFocusable) QWidget::setTabOrder(lastFocusable, widget);
      lastFocusable = widget;
    }
    // A child added to a window that is already visible stays hidden until it is shown itself.
    widget->show();
    controls.emplace(number, Control{kind, widget, std::move(spin)});
    // Comes after emplace, since the fitting walks the map and would otherwise miss the new
    // control.
    if (kind != ControlKind::Spin) FitSharedFont();
  }

  // Asked before a widget is made: one made for a number in use would stay on the window as its
  // child while emplace kept the old entry.
  bool CanCreate(int number) const { return window && !controls.contains(number); }

  Control* Find(int number) {
    auto found = controls.find(number);
    return found == controls.end() ? nullptr : &found->second;
  }

  // Dispatches what the toolkit has; true when anything at all was delivered.
  bool Dispatch(QEventLoop::ProcessEventsFlags flags) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return false;
    EventCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    bool delivered = dispatcher->processEvents(flags);
    // Objects released with deleteLater() outside any event loop go now rather than never.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Removed only now, so that the deferred deletions above are counted as well; the answer of
    // processEvents does not cover them.
    QCoreApplication::instance()->removeEventFilter(&counter);
    return delivered || counter.count > 0;
  }
};

WindowLayer::WindowLayer() : state_(std::make_unique<State>()) {}

// The window has to go while State still exists, because its handlers refer to it.
WindowLayer::~WindowLayer() { CloseWindows(); }

bool WindowLayer::OpenWindow(int number, int clientWidth, int clientHeight,
                             const std::string& title) {
  State& s = *state_;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (s.window || !qobject_cast<QApplication*>(QCoreApplication::instance()) || !screen) {
    return false;
  }
  s.window = new CanvasWindow([&s] { s.Post(CloseRequest, -1); });
  s.window->setObjectName(QStringLiteral("window-%1").arg(number));
  s.window->setWindowTitle(FromLocal(title));
  s.fontPixels = LargestFontPixels;
  s.window->setFont(ControlFont(s.fontPixels));
  // Where the window manager leaves Alt+F4 to the program, it asks to close all the same.
  auto* altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), s.window);
  QObject::connect(altF4, &QShortcut::activated, [&s] { s.Post(CloseRequest, -1); });

  const QSize client(clientWidth, clientHeight);
  const QRect screenArea = screen->geometry();
  s.window->winId(); // makes the native window, whose frame may be known before it is shown
  // The callback holds copies of the screen area and client size, so it does not depend on this
  // function's locals.
  s.window->Place([window = s.window, screenArea, client](const QMargins& frame) {
    const WindowPlacement placement = PlaceCentred(screenArea, frame, client);
    // Qt's resize takes the size without the frame, while move takes the position of the frame's
    // corner, which matches the two fields.
    window->resize(placement.clientSize);
    window->move(placement.framePosition);
  });
  s.window->show();
  // The window itself holds the focus, so no control has it until Tab or a click; on
  // activation Qt would otherwise focus the first control.
  s.window->setFocus(Qt::OtherFocusReason);
  return true;
}

void WindowLayer::CreateButton(int number, int left, int top, int width, int height,
                               const std::string& text) {
  State& s = *state_;
  if (!s.CanCreate(number)) return;
  auto* button = new QPushButton(FromLocal(text), s.window);
  button->setAutoDefault(false); // Enter does nothing
  button->setGeometry(left, top, width, height);
  QObject::connect(button, &QPushButton::clicked, [&s, number] { s.Post(ControlEvent, number); });
  s.Add(number, ControlKind::Button, button);
}

void WindowLayer::CreateCheckBox(int number, int left, int top, int width, int height,
                                 const std::string& text) {
  State& s = *state_;
  if (!s.CanCreate(number)) return;
  auto* box = new QCheckBox(FromLocal(text), s.window);
  box->setGeometry(left, top, width, height);
  // clicked, not toggled: only the user's toggles are events, not SetControlState's.
  QObject::connect(box, &QCheckBox::clicked, [&s, number] { s.Post(ControlEvent, number); });
  s.Add(number, ControlKind::CheckBox, box);
}

void WindowLayer::CreateLabel(int number, int left, int top, int width, int height,
                              const std::string& text) {
  State& s = *state_;
  if (!s.CanCreate(number)) return;
  auto* label = new QLabel(FromLocal(text), s.window);
  // Without this QLabel guesses the format, and text that looks like markup would be shown as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(left, top, width, height);
  s.Add(number, ControlKind::Label, label);
}

void WindowLayer::CreateSpinBox(int number, int left, int top, int width, int height, int minimum,
                                int maximum) {
  State& s = *state_;
  if (!s.CanCreate(number)) return;
  auto spin = std::make_unique<SpinBox>(s.window, QRect(left, top, width, height), minimum, maximum,
                                        [&s, number] { s.Post(ControlEvent, number); });
  QLineEdit* field = spin->Field();
  s.Add(number, ControlKind::Spin, field, std::move(spin));
  // Add has named the field by now, for example control-7, and that name is the base for the names
  // set here. The spin box is reached through the map because Add took it over and left the local
  // pointer empty.
  s.controls.at(number).spin->SetObjectNames(field->objectName());
}

int WindowLayer::ControlState(int number) {
  Control* control = state_->Find(number);
  if (!control) return 0;
  if (control->kind == ControlKind::Spin) return control->spin->Value();
  if (control->kind == ControlKind::CheckBox) {
    return static_cast<QCheckBox*>(control->widget)->isChecked() ? 1 : 0;
  }
  return 0;
}

void WindowLayer::SetControlState(int number, int value) {
  Control* control = state_->Find(number);
  if (!control) return;
  if (control->kind == ControlKind::Spin) control->spin->SetValue(value);
  if (control->kind == ControlKind::CheckBox) {
    static_cast<QCheckBox*>(control->widget)->setChecked(value != 0);
  }
}

void WindowLayer::SetControlText(int number, const std::string& text) {
  State& s = *state_;
  Control* control = s.Find(number);
  if (!control) return;
  const QString newText = FromLocal(text);
  switch (control->kind) {
  case ControlKind::Spin: control->spin->SetText(newText); return;
  case ControlKind::Label: {
    auto* label = static_cast<QLabel*>(control->widget);
    // Starts from the shared size on every call, so a label shrunk for a long text grows back for
    // a short one. With a shared size of 12 and a text that first fits at 10, this label alone
    // gets a 10-pixel font.
    int pixels = s.fontPixels;
    while (pixels > SmallestFontPixels && !TextFits(*label, newText, ControlFont(pixels))) {
      --pixels;
    }
    // An empty font inherits the window's shared one again.
    label->setFont(pixels == s.fontPixels ? QFont() : ControlFont(pixels));
    label->setText(newText);
    return;
  }
  case ControlKind::Button:
  case ControlKind::CheckBox:
    static_cast<QAbstractButton*>(control->widget)->setText(newText);
    return;
  }
}

int WindowLayer::WaitEvent() {
  State& s = *state_;
  // One dispatch can post several events. If it posts a control event and then a close request,
  // this call returns the first, and the next call returns the second without running Qt.
  if (s.queue.Empty()) s.Dispatch(QEventLoop::WaitForMoreEvents);
  if (!s.queue.Empty()) return s.TakeQueued();
  s.eventControl = -1;
  return SystemEvent;
}

int WindowLayer::PollEvent() {
  State& s = *state_;
  if (s.queue.Empty()) {
    const bool delivered = s.Dispatch(QEventLoop::AllEvents);
    // NoEvent leaves eventControl as it was, unlike SystemEvent, which sets it to -1.
    if (s.queue.Empty() && !delivered) return NoEvent;
  }
  if (!s.queue.Empty()) return s.TakeQueued();
  s.eventControl = -1;
  return SystemEvent;
}

int WindowLayer::EventControl() const { return state_->eventControl; }

int WindowLayer::ClientWidth() const { return state_->window ? state_->window->width() : 0; }

int WindowLayer::ClientHeight() const { return state_->window ? state_->window->height() : 0; }

void WindowLayer::DrawImage(const Image& image, int left, int top, int width, int height) {
  if (state_->window) state_->window->DrawImage(image, left, top, width, height);
}

void WindowLayer::DrawPicture(const PaintFn& paint, int left, int top, int width, int height) {
  if (state_->window) state_->window->DrawPicture(paint, left, top, width, height);
}

std::string WindowLayer::ChooseFolder(const std::string& instruction,
                                      const std::string& initialFolder) {
  if (state_->chooser) return state_->chooser(instruction, initialFolder);
  return ChooseFolderWithDialog(state_->window, instruction, initialFolder);
}

void WindowLayer::SetFolderChooser(FolderChooser chooser) { state_->chooser = std::move(chooser); }

// Deleting a null window does nothing, so this may run with no window open, as when the destructor
// follows a call by the program.
void WindowLayer::CloseWindows() {
  State& s = *state_;
  // The window goes first: while it is torn down its controls may still report (a field losing
  // the focus), and their spin boxes must still exist then.
  delete s.window;
  s.window = nullptr;
  s.controls.clear();
  s.lastFocusable = nullptr;
  // Cleared after the delete, because reports made during the teardown still land in the queue.
  s.queue.Clear();
  s.eventControl = -1;
}

} // namespace vodu::platform
