// The encoder's floor for the footage benchmarks: the converter's own output frames written raw,
// then encoded by libx264 alone as the converter sets it up, so that a conversion can be timed
// against the encoder's part of it; and the clocks the benchmarks read.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vodu::bench {

using Clock = std::chrono::steady_clock;

// Processor seconds (user and system, all threads) the process has used so far.
double ProcessorSeconds();

// Wall seconds since start.
double Since(Clock::time_point start);

// Decodes every video frame of clip on threads decoder threads (0: the libraries' automatic
// count) and drops it, calling eachFrame (when set) after each. False when the clip cannot be
// opened or its video decoder started.
bool DecodeEveryFrame(const std::string& clip, int threads, const std::function<void()>& eachFrame);

// The converter's frames, rendered as it renders them and converted to 4:2:0 YUV as its packer
// does, one after another into raw. width and height: the clip's size in, the mosaic's out.
// Returns the frames written.
int WriteRawFrames(const std::string& clip, const std::string& raw, int& width, int& height);

// The floor: raw frames of width x height read from the file, encoded by libx264 with the
// converter's settings (crf 23, medium, automatic threads) at rate frames a second, muxed into
// an mp4 and synced to the device. With decodeBeside, that clip is decoded on other threads at
// the encoder's pace (its frames dropped): the least any converter of the clip adds to the
// encoder's work. Returns the seconds taken, or a negative number on failure.
double EncodeRaw(const std::string& raw, const std::string& output, int width, int height, int rate,
                 const std::string& decodeBeside = {});

} // namespace vodu::bench
