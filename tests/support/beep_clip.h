// A clip for checking frame exactness and sound sync through cuts and joins, made with FFmpeg's
// libraries: H.264 with B-frames (three, pyramid, fixed pattern) and both kinds of GOP (a new
// one every 24 frames, open, and a closed one starting on an IDR every third second), a white
// flash on the frame at each whole second and a beep starting at the same instant in the
// sound; the other frames are a dark gradient that slides a pixel a frame. And what a movie
// holds when read back: its frames' times and pictures, its flashes and beeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vodu::testing {

struct BeepClipPlan {
  int width = 96; // pixels
  int height = 64;
  int rate = 25; // frames per second
  int seconds = 12;
  const char* format = "mp4";     // container
  const char* audioCodec = "aac"; // null: no sound
  // Seconds the container's clock shows at the start. MPEG-TS keeps 33 bits of a 90 kHz clock,
  // which wrap at about 95443.72 s: a clip that starts shortly before that is read back with
  // negative times up to the wrap.
  double clockStart = 0;
};

// Empty on success, otherwise what failed.
std::string WriteBeepClip(const std::string& path, const BeepClipPlan& plan);

struct MovieContent {
  std::string error;   // empty when it was read
  int timeBaseNum = 0; // of the video stream
  int timeBaseDen = 1;
  std::vector<std::int64_t> times;     // each decoded frame's time, in presentation order
  std::vector<std::uint64_t> pictures; // a hash of each decoded frame's planes
  std::vector<double> flashes;         // seconds: frames whose mean brightness is high
  std::vector<double> beeps;           // seconds: each beep's start in the decoded sound
  int audioStreams = 0;
};

// Decodes every frame and all the sound of the movie at path.
MovieContent ReadMovie(const std::string& path);

} // namespace vodu::testing
