// The parts list (--parts-list) and the building plan (--plan) of a conversion's one picture.
#pragma once

#include <string>

#include "convert/job.h"
#include "convert/palette_step.h"

namespace vodu::convert {

// Whether job asks for a parts list or a plan.
bool WantsParts(const Job& job);

// Why job cannot have them although it asks: its output is not a still and its input has
// expectedFrames (0: not known, which is checked after the run) other than 1. Empty when it can.
std::string PartsProblem(const Job& job, std::int64_t expectedFrames);

// Writes the parts list and the plan of picture, each replacing its file as a whole. Empty on
// success; otherwise the reason, with the file at fault in file. Once *job.stop is true (Ctrl+C)
// it writes no further file, leaves the plan in progress unwritten and returns empty with the
// first file not written in unwritten.
std::string WriteParts(const Job& job, const MappedPicture& picture, std::string& file,
                       std::string& unwritten);

} // namespace vodu::convert
