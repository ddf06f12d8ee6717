// The warnings about a movie's sound and timing, worded once for a movie made in one stream and
// for one joined from parts, so that both tell the same.
#pragma once

#include <string>
#include <vector>

#include "media/movie_notes.h"

namespace vodu::convert {

// "clip.mp4: warning: damaged timing at 0:00.400 repaired" and the like, for a movie made of
// input: its sound left out, the places its timing was repaired (earliest first), and what its
// sound lost.
std::vector<std::string> MovieWarnings(const std::string& input, const media::MovieNotes& notes);

} // namespace vodu::convert
