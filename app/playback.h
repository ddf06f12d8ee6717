// Playing the frame sequence of the current directory.
#pragma once

#include "app/player.h"

namespace vodu::app {

// Plays every frame from number 0 up to the first absent one, then reports the achieved rate
// in FramesLabel. Returns when the run is over.
void RunPlayback(Player& player);

} // namespace vodu::app
