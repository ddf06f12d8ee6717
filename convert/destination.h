// Where a conversion's result goes: a folder of PNG frames or a file whose extension chooses its
// format (output_format.h).
#pragma once

#include <string>

#include "convert/job.h"

namespace vodu::convert {

// Footage without an OUTPUT: NAME-vodu.EXT beside the input, with the input's extension when it
// is one the format table knows, .mp4 otherwise ("clip.avi" -> "clip-vodu.mp4"). Never the
// input's own name, so the source is not replaced.
std::string DefaultFootageOutput(const std::string& input);

// Sets job.output, job.outputKind and job.beside from what the options name (job.output as
// given and job.outputFolder) for job.input: --output DIR, or OUTPUT (a folder when it ends in
// '/' or is an existing directory, else a file of a known extension), or the default: a
// folder's frames beside their sources, footage into DefaultFootageOutput. Looks at the file
// system only to tell whether OUTPUT is a directory. Empty when chosen, otherwise the message:
// "out.avi: unknown output extension '.avi'; known: ...".
std::string ChooseDestination(Job& job);

// Makes sure that folder, where converted frames are to go, is a directory this process can
// write in, creating it (not its parents) when missing; *created tells whether it was made here.
// The folder and its parent are reached as platform::OpenFolder reaches them, so a link that
// another user planted in a sticky folder is not followed. Empty when it is; otherwise the
// reason, such as "Permission denied".
std::string PrepareOutputFolder(const std::string& folder, bool* created = nullptr);

} // namespace vodu::convert
