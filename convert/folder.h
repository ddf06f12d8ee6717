// The frame folder as the converter reads it: paths in it, whether it can be used, and the
// length of the sequence the presence probe finds there.
#pragma once

#include <cstdint>
#include <string>

#include "frames/png_reader.h"

namespace vodu::convert {

// folder + "/" + name, or name alone for the folder ".".
std::string PathInFolder(const std::string& folder, const std::string& name);

// Empty when folder is a directory whose entries can be listed and reached; otherwise the
// reason, such as "No such file or directory".
std::string FolderProblem(const std::string& folder);

// The length of the sequence in folder that starts at frame first: the first number from first
// on whose probe finds no frame, less first.
std::int32_t CountFrames(const std::string& folder, std::int32_t first = 0);

// Why a source frame was not read, for messages: the system's reason when there is one ("No such
// file or directory" for a frame deleted since it was counted), the frame's size for one too
// large for a mosaic, otherwise the reader's own words.
std::string ReadProblem(const frames::FrameRead& read);

} // namespace vodu::convert
