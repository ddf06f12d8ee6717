// Reading PNG frames (and the built-in brick template) into an image.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/image.h"

namespace vodu::frames {

enum class ReadResult {
  Decoded,       // every row decoded
  DecodedPartly, // the image data was damaged or cut off; the rows before the fault are kept
  Unreadable,    // the file could not be opened, is no regular file or its first bytes could not
                 // be read; the target is untouched
  NotPng,        // shorter than 8 bytes or no PNG signature; the target is empty
  BadHeader,     // the chunks before the image data could not be read; the target is empty
  TooLarge,      // a side beyond the reader's limit (platform::MaxImageSide at most), found from
                 // the header before any image data is read; the target is empty
  NoMemory,      // the image could not be created; the target is empty
};

// Both Decoded and DecodedPartly leave a usable image of the header's size in the target.
inline bool Succeeded(ReadResult r) {
  return r == ReadResult::Decoded || r == ReadResult::DecodedPartly;
}

// A short lower-case phrase for messages, such as "not a PNG file".
const char* Describe(ReadResult r);

// What reading a frame file gave, with what a message about it needs.
struct FrameRead {
  ReadResult result = ReadResult::Unreadable;
  int error = 0;  // Unreadable: the system's error number (errno) or platform::NotRegularFile
  int width = 0;  // the header's sides once IHDR was read, also when refused as TooLarge;
  int height = 0; // 0 before that
};

// Decodes the PNG held in bytes into target (released first). The result is 8 bits per channel:
// a 32-bit image when the PNG has alpha or tRNS, otherwise 24-bit; no gamma or colour management.
// Never reads outside bytes. After DecodedPartly the pixels the data did not reach are all zero
// (alpha 0 in a 32-bit image).
//
// Grey samples of 1, 2 or 4 bits are widened by repeating their bits, 16-bit samples keep their
// high byte (0x12FF gives 0x12), tRNS is matched against the samples as stored, palettes are
// looked up (alpha 255 beyond the tRNS entries) and Adam7 images end up as if not interlaced.
//
// A side beyond maxSide (clamped to 0..platform::MaxImageSide) is refused as TooLarge from the
// header, before any image data is inflated or pixel memory allocated.
ReadResult ReadPng(std::span<const std::uint8_t> bytes, platform::Image& target,
                   int maxSide = platform::MaxImageSide);
inline bool DecodePng(std::span<const std::uint8_t> bytes, platform::Image& target) {
  return Succeeded(ReadPng(bytes, target));
}

// Reads the file called name from its start as far as the decoder needs, through a buffer of a
// fixed 64 KiB, and decodes it as ReadPng does; memory follows the image, not the file. Only the
// bytes within the size the file had when it was opened are read. Unreadable leaves sourceImage
// as it was. Nothing stops another program writing the file meanwhile: the part written so far
// is what is read, and it decodes as a cut-off PNG: DecodedPartly, or a refusal that empties
// sourceImage while not even the chunks before the image data are written.
FrameRead ReadFrame(const std::string& name, platform::Image& sourceImage,
                    int maxSide = platform::MaxImageSide);
inline bool LoadFrame(const std::string& name, platform::Image& sourceImage) {
  return Succeeded(ReadFrame(name, sourceImage).result);
}

} // namespace vodu::frames
