/*
 * Writes the parts list first and then the plan, both from the palette indices of one mapped
 * picture. PartsProblem can refuse a job early from the expected frame count, and WriteParts
 * checks the count actually mapped before it writes anything. A stop request is reported through
 * unwritten, apart from failures, which return a reason.
 */
#include "convert/parts_output.h"

#include <filesystem>

#include "mosaic/parts_list.h"
#include "plan/building_plan.h"
#include "platform/file_replace.h"

namespace vodu::convert {

bool WantsParts(const Job& job) { return !job.partsList.empty() || !job.plan.empty(); }

std::string PartsProblem(const Job& job, std::int64_t expectedFrames) {
  // A count of 0 passes here as 1 does, since it means unknown.
  if (!WantsParts(job) || job.outputKind == OutputKind::Still || expectedFrames <= 1) return {};
  return std::string(job.partsList.empty() ? "--plan" : "--parts-list") +
         " needs a single picture: a .png OUTPUT or an INPUT of one frame (this one has " +
         std::to_string(expectedFrames) + ")";
}

std::string WriteParts(const Job& job, const MappedPicture& picture, std::string& file,
                       std::string& unwritten) {
  // A pass that mapped no frame is refused here too.
  if (picture.frames != 1 && job.outputKind != OutputKind::Still) {
    file = job.input;
    return std::string(job.partsList.empty() ? "--plan" : "--parts-list") +
           " needs a single picture; this input gave " + std::to_string(picture.frames) +
           " frames, so neither the parts list nor the plan was written";
  }
  // Looked at before each file; a null job.stop means the run cannot be stopped.
  const auto stopped = [&](const std::string& name) {
    if (job.stop == nullptr || !job.stop->load()) return false;
    unwritten = name;
    return true;
  };
  const mosaic::PartsList parts = mosaic::CountParts(job.loadedPalette->palette, picture.indices);
  if (!job.partsList.empty()) {
    if (stopped(job.partsList)) return {};
    const std::string csv = mosaic::PartsListCsv(parts);
    const platform::ReplaceResult written =
        platform::ReplaceFile(job.partsList, [&](platform::ByteSink& sink) {
          return sink.Write(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size());
        });
    if (!written.Ok()) {
      file = job.partsList;
      return platform::Describe(written);
    }
  }
  if (!job.plan.empty()) {
    if (stopped(job.plan)) return {};
    // The picture's name, a folder's without the slash after it ("frames/" is titled "frames").
    std::string named = job.outputKind == OutputKind::Frames ? job.input : job.output;
    // filename() is empty for a path ending in a slash, so every trailing one goes, but a lone "/"
    // stays.
    while (named.size() > 1 && named.back() == '/')
      named.pop_back();
    const plan::PlanMosaic mosaic{picture.width, picture.height, picture.indices, &parts,
                                  std::filesystem::path(named).filename().string()};
    std::string problem;
    const platform::ReplaceResult written =
        platform::ReplaceFile(job.plan, [&](platform::ByteSink& sink) {
          problem = plan::WriteBuildingPlan(mosaic, sink, job.stop);
          return problem.empty();
        });
    // Tested before written, because a stop also arrives as a problem text and would otherwise be
    // told as a failure.
    if (problem == plan::PlanStopped) {
      unwritten = job.plan;
      return {};
    }
    if (!written.Ok()) {
      file = job.plan;
      // The plan's own reason is used only when written carries no error code; with one, the
      // description of the write failure wins.
      return written.error == 0 && !problem.empty() ? problem : platform::Describe(written);
    }
  }
  return {};
}

} // namespace vodu::convert
