// A whole conversion: the job's input opened as a source, its output opened from the format
// table, and as many passes of the pipeline as the output needs.
#pragma once

#include "convert/job.h"
#include "convert/report.h"
#include "mosaic/shade_table.h"

namespace vodu::convert {

// Converts job (its destination already chosen: job.output and job.outputKind) and tells
// observer of each frame. A folder's frames are those job.frameCount counted from
// job.firstFrame.
ConvertSummary Convert(const Job& job, const mosaic::ShadeTable& shades, ConvertObserver& observer);

} // namespace vodu::convert
