/*
 * Builds failure values and turns them into text for the user. Library and System both start from
 * Of and store the error in the libraries' AVERROR form, so one field serves both sources.
 * Describe then picks the wording by step alone and reads just the fields that step uses, so
 * whoever makes a failure must fill those in.
 */
#include "media/failure.h"

#include "media/av_support.h"
#include "platform/file_replace.h"
#include "platform/text.h"

namespace vodu::media {
namespace {

// The libraries' text for the error, then their own message in parentheses when it says more.
std::string LibraryText(const Failure& failure) {
  std::string text = ErrorText(failure.error);
  if (!failure.message.empty() && failure.message != text) text += " (" + failure.message + ")";
  return text;
}

// Needs width and height set by whoever made the failure: Of leaves both 0, which would read "0 x
// 0 pixels".
std::string SizeText(const Failure& failure) {
  return std::to_string(failure.width) + " x " + std::to_string(failure.height) + " pixels";
}

} // namespace

Failure Failure::Library(Step step, int error, std::string subject) {
  Failure f = Of(step, std::move(subject));
  f.error = error;
  // Takes whatever this thread logged last, so call Library straight after the failing call:
  // another library call in between could log something else and replace the cause.
  f.message = TakeLibraryMessage();
  return f;
}

Failure Failure::System(Step step, int errnoValue) {
  Failure f = Of(step);
  // ENOSPC, 28 on Linux, is kept as -28; Describe turns it back with AVUNERROR.
  f.error = AVERROR(errnoValue);
  return f;
}

std::string Describe(const Failure& f) {
  using Step = Failure::Step;
  // There is no default case, so a compiler that checks enum switches can point out a new Step
  // without a text.
  switch (f.step) {
  case Step::None: return {};
  // The system's own wording needs the positive errno back: -2 becomes 2, ENOENT.
  case Step::Open: return platform::ErrorText(AVUNERROR(f.error));
  case Step::Folder: return "a folder, not a file";
  case Step::NotRegular: return "not a regular file";
  case Step::RefersElsewhere:
    return "it refers to another file or address (" + f.subject + "), which is not read";
  case Step::FormatNotRead: return "its format is not one that is read (" + f.subject + ")";
  case Step::Demux: return LibraryText(f);
  case Step::NoVideoStream: return "no video stream";
  case Step::NoDecoder: return "no decoder for its video (" + f.subject + ")";
  case Step::FramesTooLarge: return "not enough memory for its frames of " + SizeText(f);
  case Step::DecoderCannotStart:
    return "its video (" + f.subject + ") cannot be decoded: " + LibraryText(f);
  case Step::AnimatedWebP: return "an animated WebP, which FFmpeg's libraries here cannot decode";
  case Step::NoFrameSize: return "its video has no frame size";
  case Step::FrameMemory: return "not enough memory for a frame of " + SizeText(f);
  case Step::PixelFormat: return "frames in pixel format " + f.subject + " cannot be converted";
  // The code is written out here because a failure made by Of carries error 0, which would not
  // name the lack of memory.
  case Step::OutOfMemory: return ErrorText(AVERROR(ENOMEM));
  case Step::ContainerMissing: return "the " + f.subject + " container is not available";
  case Step::EncoderMissing: return "encoder " + f.subject + " is not available";
  case Step::NoPreset: return "libx264 has no preset " + f.subject;
  case Step::TooLarge: return "frames of " + SizeText(f) + " are too large for " + f.subject;
  case Step::EncoderCannotStart: return f.subject + " cannot start: " + LibraryText(f);
  case Step::Encode: return f.subject + " failed: " + LibraryText(f);
  case Step::AudioNoDecoder: return "its audio (" + f.subject + ") cannot be decoded";
  case Step::AudioDecoderCannotStart:
    return "its audio (" + f.subject + ") cannot be decoded: " + LibraryText(f);
  case Step::AudioEncoderCannotStart:
    return "encoder " + f.subject + " cannot start: " + LibraryText(f);
  case Step::Resample: return "the sound cannot be resampled: " + LibraryText(f);
  case Step::FiltersMissing: return "the GIF filters are not available";
  case Step::FiltersCannotStart: return "the GIF filters cannot start: " + LibraryText(f);
  case Step::Filter: return "the GIF filters failed: " + LibraryText(f);
  case Step::FilterEnd: return "the GIF filters failed at the end";
  case Step::NoPaletteFrame: return "no frame to make a palette from";
  case Step::NoPalette: return "no palette could be made";
  case Step::PaletteUnusable: return "the palette could not be used";
  case Step::GifEncode: return "the GIF encoder failed: " + LibraryText(f);
  case Step::Mux: return "the container could not be written: " + LibraryText(f);
  // Goes through a ReplaceResult so that the wording matches that of the platform's own file
  // replacement failures.
  case Step::Write: {
    platform::ReplaceResult result;
    result.failure = platform::ReplaceResult::Failure::WriteFailed;
    result.error = AVUNERROR(f.error);
    return platform::Describe(result);
  }
  }
  // Reached only by a value outside the enumerators, since every named step returns above.
  return {};
}

} // namespace vodu::media
