// Playing the frame sequence of the current directory.
#pragma once

#include "app/player.h"

namespace vodu::app {

// Draws the converted picture (the mosaic, scaled) over the picture area, from PictureLeft to the
// right edge over the full client height, read anew for every frame so a resized window takes
// effect at once.
void ShowFrame(Player& player);

// Every pass ends here: the window's pending events are taken and dispatched until none is left,
// and discarded. The controls do their own work meanwhile (the check box toggles, the spin box
// steps), but a click on "Play" or "Path" or a close request made during a run is lost.
void DrainEvents(platform::WindowLayer& window);

// Plays every frame from number 0 up to the first absent one: each is decoded, converted, shown
// over the picture area, held for the period that RateSpin gives and, while SaveCheckBox is
// ticked, saved. Then reports the achieved rate in FramesLabel. Returns when the run is over.
void RunPlayback(Player& player);

} // namespace vodu::app
