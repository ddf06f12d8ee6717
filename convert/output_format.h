// The formats the converter writes, one row each: the name's extension, the kind of output, the
// container and codecs, and the output that writes it. Choosing an output by its name and
// opening it both read this table, so a new format is one row and one file.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "convert/output.h"

namespace vodu::convert {

struct OutputFailure {
  std::string file; // the file at fault, usually the output
  std::string reason;
};

struct OutputFormat;
using OpenOutputFn = std::unique_ptr<Output> (*)(const OutputFormat& format,
                                                 const OutputContext& context,
                                                 OutputFailure& failure);

struct OutputFormat {
  const char* extension;  // with its dot, lower case; nullptr for a folder of frames
  OutputKind kind;        // Frames for the folder
  const char* container;  // FFmpeg's muxer ("mp4", "matroska", ...); nullptr when none
  const char* videoCodec; // the video encoder ("libx264", "libvpx-vp9"); nullptr when none
  const char* audioCodec; // the sound's encoder when it cannot be copied; nullptr when none
  int largestSide;        // pixels on a side the video encoder takes; 0 when it has no limit
  OpenOutputFn open;
  // Its --help lines, apart by '\n'; neighbouring rows with the same text share them.
  const char* help;
};

// Every format, the folder of frames first.
std::span<const OutputFormat> OutputFormats();

// The format that name's extension chooses, without regard to case; null for any other
// extension or none.
const OutputFormat* FormatOfName(std::string_view name);

// The folder of frames, and the first format of a kind.
const OutputFormat& FormatOfKind(OutputKind kind);

// The extension of the last component of name with its dot ("clip.MP4" -> ".MP4"); empty when
// there is none. A leading dot alone (".hidden") is no extension.
std::string_view Extension(std::string_view name);

// The extensions of the table as --help and messages list them: ".mp4 .mkv .mov .webm .gif .png".
std::string KnownExtensions();

// The "Output formats:" lines of --help, made from the table.
std::string FormatHelp();

// Opens the output for job: the format of its file name, or the folder of frames.
std::unique_ptr<Output> OpenOutput(const OutputContext& context, OutputFailure& failure);

} // namespace vodu::convert
