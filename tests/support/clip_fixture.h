// Small clips made with FFmpeg's libraries for the footage tests and benchmark, and what a
// written movie holds, read back with libavformat. Nothing here goes through vodu's own media
// code, so the tests check it against the libraries directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace vodu::testing {

struct ClipPlan {
  const char* format = "matroska"; // container
  const char* videoCodec = "ffv1"; // null: no video stream; "ffv1" stores bgr0 losslessly;
                                   // "png", "apng", "gif", "libwebp", "libx264", "mpeg4",
                                   // "mjpeg", "libtheora", "wrapped_avframe" (y4m) too
  const char* audioCodec = "aac";  // null: no audio; "aac", "pcm_s16le", "libopus"
  int width = 64;
  int height = 48;
  int frames = 6;
  int rateNum = 10; // frames per second
  int rateDen = 1;
  int pixelAspectNum = 1; // the width of a pixel as shown, over its height
  int pixelAspectDen = 1;
  int turn = 0;        // degrees clockwise the frames are marked to be turned when shown (mp4, mov)
  bool mirror = false; // and then mirrored left to right
  int sampleRate = 48000;
  int channels = 2;
  int colourCycle = 0; // frame k is drawn as frame k % colourCycle (0: each its own colours)
  // Damaged timing: the video frames from lateFrom on (0: none) come lateSeconds later than
  // their rate says, as if the clock had jumped.
  int lateFrom = 0;
  double lateSeconds = 0;
  // The sound's packets that start in soundHoleSeconds from soundHoleFrom seconds on are left
  // out; the ones after keep their times (0: none).
  double soundHoleFrom = 0;
  double soundHoleSeconds = 0;
  // Frame k's pixel at (x, y); the quadrants below when not set.
  std::function<platform::ColourValue(int k, int x, int y)> pixel = {};
};

// Frame k's colour in quadrant q (0 top left, 1 top right, 2 bottom left, 3 bottom right):
// flat colours, different in every frame and quadrant, kept away from 0 and 255.
platform::ColourValue QuadrantColour(int frame, int quadrant);

// Writes the clip: frame k is plan.pixel's, or four flat quadrants of QuadrantColour(k, q); the
// audio is a 440 Hz sine as long as the video. Empty on success, otherwise what failed.
std::string WriteClip(const std::string& path, const ClipPlan& plan);

// Appends the file at `from` to the one at `to`, as recordings in MPEG-TS are joined: the times
// of the second part start again from where the first part's did. Empty on success.
std::string AppendFile(const std::string& to, const std::string& from);

// The libraries' own test pattern (testsrc2) at width x height, rate frames per second for
// seconds, with a sine audio track, as high-quality H.264 (crf 12, veryfast) in mp4.
std::string WriteTestPattern(const std::string& path, int width, int height, int rate, int seconds);

// The same from any libavfilter source graph that makes width x height frames at rate frames
// per second and ends, such as "testsrc2=size=1280x720:rate=25:duration=10,noise=alls=20:allf=t"
// (the pattern with camera-like grain): as high-quality H.264 (crf 12, veryfast) in mp4, with a
// sine audio track.
std::string WriteSourceClip(const std::string& path, const std::string& source, int width,
                            int height, int rate);

struct ClipFacts {
  std::string error;  // empty when the file opened
  std::string format; // the demuxer's name
  std::string videoCodec;
  int width = 0;
  int height = 0;
  double frameRate = 0;    // the stream's average rate
  int videoPackets = 0;    // one per frame for the codecs written here
  double videoSeconds = 0; // the video track's length: first frame's start to last one's end
  std::string audioCodec;  // empty: no audio stream
  double audioSeconds = 0; // the sum of the audio packets' durations
  int sampleRate = 0;
  int channels = 0;
};

ClipFacts ProbeClip(const std::string& path);

// The path of one of the real files in tests/data/footage (see its README.md).
std::string RealFootage(const std::string& name);

// The first video frame of path as it is stored, whatever its display matrix says, as BGRA
// (the libraries' default conversion). An empty image when it cannot be decoded.
platform::Image FirstFrameAsStored(const std::string& path);

// Where each video packet's data lies in the file, in demuxing order.
struct PacketSpan {
  std::int64_t offset = 0;
  int size = 0;
};
std::vector<PacketSpan> VideoPackets(const std::string& path);

// Each video packet's presentation time in seconds, in demuxing order.
std::vector<double> VideoPacketTimes(const std::string& path);

} // namespace vodu::testing
