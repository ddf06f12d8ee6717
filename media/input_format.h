// Which demuxer reads a footage file: chosen from the file's own bytes, before anything is
// opened, among the demuxers that read only the bytes they are given. Playlists and lists (HLS,
// DASH, concat), session descriptions (SDP, which bind network ports), image name patterns
// and the other demuxers that open further files or addresses by a name the input gives are
// refused, as is every demuxer not on the list.
#pragma once

#include <string>

#include "media/failure.h"

struct AVInputFormat;

namespace vodu::media {

class ByteSource;

// The demuxers that may read footage, as FFmpeg's format_whitelist option takes them (names
// separated by commas; a demuxer of several names is matched by any one of them).
extern const char* const ReadableFormats;

struct FormatChoice {
  const AVInputFormat* format = nullptr; // null: refused, for failure
  Failure failure;
};

// The demuxer for source's bytes. name's extension counts as a hint, as FFmpeg counts it;
// a name that reads as an image pattern ("shot-%03d.png") is only a name, and the one file is
// read as the single image it holds. Refused with RefersElsewhere ("it refers to another file
// or address (an HLS playlist), which is not read") for a demuxer that would open further
// resources, FormatNotRead for any other not among ReadableFormats, Demux with
// AVERROR_INVALIDDATA when no demuxer knows the bytes or the system's error when they cannot be
// read.
FormatChoice ChooseInputFormat(const ByteSource& source, const std::string& name);

} // namespace vodu::media
