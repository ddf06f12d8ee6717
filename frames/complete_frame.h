// Telling, without decoding, whether a converted frame on disk was written whole: what lets a
// resumed run keep the frames an interrupted one finished.
#pragma once

#include <optional>
#include <string>

namespace vodu::frames {

struct PictureSize {
  int width = 0; // pixels
  int height = 0;
};

// The picture size in the IHDR of the PNG file at path: the signature, then an IHDR chunk of 13
// bytes whose CRC matches. Only those 33 bytes are read. Nothing when the file cannot be opened
// or does not begin so, or a side is 0 or above 2^31 - 1.
std::optional<PictureSize> PngHeaderSize(const std::string& path);

// True when path is a regular file (not a link) holding what WriteFrame writes for a mosaic of
// that size: an intact 8-bit RGBA, non-interlaced IHDR of exactly that size first, and an intact
// IEND as the last 12 bytes. A file cut off by an interrupted write (the writer only renames a
// file into place once it is complete, but another tool may not) or written for another brick
// count fails. The image data between is not checked.
bool ConvertedFrameComplete(const std::string& path, PictureSize mosaic);

} // namespace vodu::frames
