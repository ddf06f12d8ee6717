// Why reading or writing footage failed, as a value: the step that failed, the libraries' error
// code or the system's, the library's own log message when it logged one, and what the failure
// names (a codec, a container, a file). Describe words it for the user; callers and tests
// compare the values.
#pragma once

#include <string>
#include <utility>

namespace vodu::media {

struct Failure {
  enum class Step {
    None,
    // Opening the input.
    Open,               // the file cannot be opened: the system's reason (error)
    Folder,             // the input is a folder
    NotRegular,         // a FIFO, device or socket
    RefersElsewhere,    // subject: the other file or address the input names, or what it is
    FormatNotRead,      // subject: the demuxer's name, one not among those that read footage
    Demux,              // the container cannot be read: the libraries' reason
    NoVideoStream,      //
    NoDecoder,          // subject: the video codec
    FramesTooLarge,     // width x height: the stream's frames, beyond the memory allowed
    DecoderCannotStart, // subject: the video decoder
    AnimatedWebP,       //
    NoFrameSize,        //
    // Reading frames.
    FrameMemory, // width x height: a frame no memory could be found for
    PixelFormat, // subject: a pixel format no converter takes
    // Writing.
    OutOfMemory,             //
    ContainerMissing,        // subject: the container ("mp4")
    EncoderMissing,          // subject: the encoder ("libx264")
    NoPreset,                // subject: the preset libx264 does not know
    TooLarge,                // subject: the encoder; width x height: the frames it refuses
    EncoderCannotStart,      // subject: the video or GIF encoder
    Encode,                  // subject: the video or audio encoder
    AudioNoDecoder,          // subject: the audio codec
    AudioDecoderCannotStart, // subject: the audio codec
    AudioEncoderCannotStart, // subject: the audio encoder ("aac")
    Resample,                // the sound's resampler could not be made
    FiltersMissing,          // the GIF filters
    FiltersCannotStart,      //
    Filter,                  // a GIF filter failed on a frame
    FilterEnd,               // the GIF filters failed when their input ended
    NoPaletteFrame,          // a palette was asked for before any frame
    NoPalette,               // palettegen gave none
    PaletteUnusable,         // paletteuse did not take the palette
    GifEncode,               //
    Mux,                     // the container could not be written: the libraries' reason
    Write,                   // writing the file failed: the system's reason (error)
  };

  Step step = Step::None;
  // The libraries' AVERROR code; a system call's errno e is kept as AVERROR(e), -e. 0: none.
  int error = 0;
  std::string message; // the libraries' own log message about it, empty when none
  std::string subject; // what the step names (see Step); empty when it names nothing
  int width = 0;       // pixels, for the steps about a frame size
  int height = 0;

  bool Ok() const { return step == Step::None; }
  bool operator==(const Failure&) const = default;

  // A failure of the libraries with error, taking the last message they logged on this thread.
  static Failure Library(Step step, int error, std::string subject = {});
  // A system call's failure with its errno value.
  static Failure System(Step step, int errnoValue);
  static Failure Of(Step step, std::string subject = {}) {
    Failure f;
    f.step = step;
    f.subject = std::move(subject);
    return f;
  }
};

// The program's text for a failure: "no video stream", "libx264 cannot start: Invalid argument
// (width not divisible by 2)", "writing the file failed: No space left on device". Empty for
// Step::None.
std::string Describe(const Failure& failure);

} // namespace vodu::media
