// The window layer: one top-level window with numbered controls, events as numeric codes,
// drawing into the window, and the folder chooser.
//
// Built on Qt Widgets. The QApplication is made by the program (or a test) before the layer and
// outlives it; everything runs on its thread. Controls are addressed by their numbers, never by
// handles. The toolkit runs only inside WaitEvent, PollEvent and ChooseFolder: that is where
// the controls do their own work (a button shows its press, the check box toggles, the spin box
// steps or takes typed text) while the program sees only event codes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/qt/paint_fn.h"

namespace vodu::platform {

// Event codes.
inline constexpr int NoEvent = 0;          // PollEvent only: nothing at all was pending
inline constexpr int SystemEvent = 1;      // toolkit work that ended in no event of the layer's
inline constexpr int CloseRequest = 16;    // someone asked to close the window; it stays open
inline constexpr int ControlEvent = 13100; // a control was used; EventControl() names it

// Asks the user for a folder: (instruction text, initial folder) -> the chosen folder ending
// with '/', or "" when none was chosen.
using FolderChooser =
    std::function<std::string(const std::string& instruction, const std::string& initialFolder)>;

class WindowLayer {
public:
  WindowLayer();
  ~WindowLayer();
  WindowLayer(const WindowLayer&) = delete;
  WindowLayer& operator=(const WindowLayer&) = delete;

  // Opens the window with a client area of the given size, centred on the primary screen (in a
  // direction where the outer frame is larger than the screen, the frame is cut to the screen
  // and starts at its edge, and the client area shrinks to match) and shows it at once, with no
  // control focused. The frame has a title bar with the window menu and a close box and a sizing
  // border, no minimise or maximise button; the client area shows the dialog background colour.
  // False when a window is already open or there is no screen. Only one window exists at a time.
  bool OpenWindow(int number, int clientWidth, int clientHeight, const std::string& title);

  // Controls of the open window, in client coordinates, visible and enabled at once. Each is
  // known by its number from then on; a number already in use, or no open window, creates
  // nothing. Focusable controls (buttons, check box, the spin box's field) take the Tab order of
  // their creation. The texts share one font, sized so that every text created fits its box.
  // Push button: one control event per click (mouse, or Space while focused).
  void CreateButton(int number, int left, int top, int width, int height, const std::string& text);
  // Two-state check box, text right of the box: toggles itself on every click and reports each.
  void CreateCheckBox(int number, int left, int top, int width, int height,
                      const std::string& text);
  // Static left-aligned text: no focus, no events.
  void CreateLabel(int number, int left, int top, int width, int height, const std::string& text);
  // A whole number from minimum to maximum (starting at minimum): a field that accepts any text,
  // width - height / 2 wide, and an up/down arrow pair right of it, height / 2 wide. The arrows
  // and the Up and Down keys in the field step by 1 without wrapping and write the value as
  // plain digits. Control events: each step, each edit of the field by the user, and the field
  // gaining or losing the focus.
  void CreateSpinBox(int number, int left, int top, int width, int height, int minimum,
                     int maximum);

  // Check box: 1 while ticked, else 0. Spin box: first takes over the field's text when it is a
  // whole number within the range (otherwise the value and the text stay as they are), then
  // returns the value, always within the range. Other controls and unknown numbers: 0.
  int ControlState(int number);
  // Check box: ticks it for a non-zero value. Spin box: sets the value (clamped to the range)
  // and writes it into the field. Neither produces an event.
  void SetControlState(int number, int value);
  // Replaces the control's whole text. A label whose new text would not fit at the shared font
  // is drawn in the largest smaller size that lets it fit (down to a readable limit).
  void SetControlText(int number, const std::string& text);

  // The next event's code. The layer's own queue comes first, oldest first (an event equal to
  // the newest one still waiting is not queued twice). When it is empty, waits without using
  // processor time until the toolkit has something to do, dispatches it, and returns what that
  // produced: a queued event, or else SystemEvent.
  int WaitEvent();
  // As WaitEvent, but never waits: NoEvent when the queue was empty and the toolkit had nothing
  // pending. Polling until NoEvent always ends once the user stops acting.
  int PollEvent();
  // The number of the control of the event taken last (-1 when it named none).
  int EventControl() const;

  // The client area's current size in pixels (0 without a window).
  int ClientWidth() const;
  int ClientHeight() const;

  // Draws a 32-bit image into a rectangle of the client area: copied pixel for pixel when the
  // rectangle has the image's size, otherwise resampled to fill it (aspect not kept); alpha is
  // ignored; nothing is drawn for a width or height below 1. No drawing target is set up first:
  // the window draws into its own canvas at once. The pixels are on screen when the call returns.
  // The window keeps what was drawn: a repainted part shows the last picture again, area never
  // drawn the background colour.
  void DrawImage(const Image& image, int left, int top, int width, int height);
  // Draws what paint paints for a rectangle of width x height pixels (see PaintFn) into that
  // rectangle of the client area, in the same way: no drawing target, on screen at once, kept.
  // Nothing is drawn for a width or height below 1 or when paint paints nothing.
  void DrawPicture(const PaintFn& paint, int left, int top, int width, int height);

  // Lets the user choose a folder, with the window taking no input meanwhile; see FolderChooser.
  // Uses the toolkit's modal folder dialog unless a chooser was set.
  std::string ChooseFolder(const std::string& instruction, const std::string& initialFolder);
  // Replaces the folder dialog (tests); an empty chooser restores it.
  void SetFolderChooser(FolderChooser chooser);

  // Destroys the window and its controls and drops every queued event.
  void CloseWindows();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace vodu::platform
