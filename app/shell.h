// The application shell: start-up, the main window, the event loop, folder choosing, shutdown.
#pragma once

#include <functional>

#include "app/playback.h"
#include "app/player.h"
#include "platform/clock.h"
#include "platform/qt/window_layer.h"

namespace vodu::app {

// What "Play" runs; RunPlayback in the program, something observable in tests.
using PlayFn = std::function<void(Player&)>;

// Start-up before the window opens: the shade table from the brick template (which leaves the
// template in the source image), the renderer with its zero-filled capture grid, and the
// 1024 x 1024 brick image.
void PrepareEngine(Player& player);

// Opens the main window with its six controls and RateSpin at RateAtStart. False, with no
// control created, when the window cannot be opened.
bool OpenMainWindow(platform::WindowLayer& window);

// Lets the user choose the folder of the frames, starting at the current directory, and makes
// the choice the current directory. A cancelled choice, or a folder that cannot be made
// current, changes nothing.
void ChooseFrameFolder(platform::WindowLayer& window);

// Waits for events until a close request: "Path" chooses the frame folder, "Play" calls play;
// everything else is passed over.
void RunEventLoop(Player& player, const PlayFn& play);

// The whole program: start-up, the event loop, shutdown. A window that cannot be opened ends it
// at once. Returns the exit code, always 0.
int RunShell(platform::WindowLayer& window, platform::TickSource& ticks,
             const PlayFn& play = RunPlayback);

} // namespace vodu::app
