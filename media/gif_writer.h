// Writing a brick movie as an animated GIF with one palette made for the whole movie, the way
// FFmpeg's palettegen and paletteuse filters do it: a first pass over every frame gathers the
// colours, a second maps each frame onto the palette (with dithering) and encodes it. Nothing
// is held between the passes but the 256 colours, and each pass holds a frame or two at a
// time, so memory does not grow with the movie.
#pragma once

#include <cstdint>
#include <memory>

#include "media/failure.h"
#include "platform/image.h"

namespace vodu::media {

// GIF times are in hundredths of a second.
inline constexpr int GifTicksPerSecond = 100;
// The largest side of a GIF in pixels: its logical screen's sizes are 16-bit.
inline constexpr int GifLargestSide = 65535;

// The first pass: gathers the colours of every frame (Bgra32 mosaics of one size).
class PaletteMaker {
public:
  ~PaletteMaker();
  PaletteMaker(const PaletteMaker&) = delete;
  PaletteMaker& operator=(const PaletteMaker&) = delete;

  // Null with failure when the filter graph cannot be built.
  static std::unique_ptr<PaletteMaker> Open(int width, int height, Failure& failure);

  bool Add(const platform::Image& mosaic, std::int64_t time);

  // The palette of the frames added so far, as the 16 x 16 Bgra32 image palettegen makes;
  // NoPaletteFrame when no frame was added, NoPalette or OutOfMemory when none can be made.
  Failure Finish(platform::Image& palette);

private:
  struct State;
  explicit PaletteMaker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The second pass: maps frames onto the palette and writes the GIF (looping forever) to fd.
class GifWriter {
public:
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Fails with TooLarge for a side beyond GifLargestSide.
  static std::unique_ptr<GifWriter> Open(int fd, int width, int height,
                                         const platform::Image& palette, Failure& failure);

  // time: hundredths of a second from the start, increasing. False once writing failed.
  bool Write(const platform::Image& mosaic, std::int64_t time);

  // endTime: when the last frame ends, in hundredths of a second from the start.
  Failure Finish(std::int64_t endTime);
  // What stopped the writing, Ok while nothing did.
  Failure Problem();

private:
  struct State;
  explicit GifWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace vodu::media
