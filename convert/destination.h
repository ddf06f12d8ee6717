// Where a conversion's result goes: a folder of PNG frames or a file whose extension chooses its
// format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/footage.h"
#include "convert/options.h"

namespace vodu::convert {

struct Destination {
  OutputKind kind = OutputKind::Frames;
  std::string path;    // the file, or the folder of the frames
  bool beside = false; // frames written beside their sources in the input folder
};

// The format that name's extension chooses, without regard to case: .mp4 .mkv .mov .webm
// (Video), .gif, .png (Still); nothing for any other extension or none.
std::optional<OutputKind> KindOfExtension(std::string_view name);

// Footage without an OUTPUT: NAME-vodu.EXT beside the input, with the input's extension when it
// is one that KindOfExtension knows, .mp4 otherwise ("clip.avi" -> "clip-vodu.mp4"). Never the
// input's own name, so the source is not replaced.
std::string DefaultFootageOutput(const std::string& input);

struct ChosenDestination {
  Destination destination;
  std::string error; // "out.avi: unknown output extension '.avi'", or empty
};

// The destination that the options name for input (a frame folder when inputIsFolder): --output
// DIR, or OUTPUT (a folder when it ends in '/' or is an existing directory, else a file of a
// known extension), or the default: a folder's frames beside their sources, footage into
// DefaultFootageOutput. Looks at the file system only to tell whether OUTPUT is a directory.
ChosenDestination ChooseDestination(const Options& options, bool inputIsFolder);

// Makes sure that folder, where converted frames are to go, is a directory this process can
// write in, creating it (not its parents) when missing; *created tells whether it was made here.
// The folder and its parent are reached as platform::OpenFolder reaches them, so a link that
// another user planted in a sticky folder is not followed. Empty when it is; otherwise the
// reason, such as "Permission denied".
std::string PrepareOutputFolder(const std::string& folder, bool* created = nullptr);

} // namespace vodu::convert
