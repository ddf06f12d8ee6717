// Placeholder until the playback loop lands.
#include "app/playback.h"

namespace vodu::app {

void RunPlayback(Player&) {}

} // namespace vodu::app
