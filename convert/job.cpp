/*
 * Works out what a Job leaves open, such as bricks, workers or memory at 0, from the picture's
 * size or the platform, afresh on each call since the Job is const and keeps no answer.
 */
#include "convert/job.h"

#include "platform/memory_limit.h"
#include "platform/processors.h"

namespace vodu::convert {

bool BricksPerFrame(const Job& job) {
  return job.inputIsFolder && job.outputKind == OutputKind::Frames;
}

BrickCount ChooseBricks(const Job& job, int width, int height) {
  // Only wide tells whether --bricks was given: with W alone high is still 0, and RequestedBricks
  // gets that 0 to fill in.
  if (job.bricks.wide > 0)
    return engine::RequestedBricks(width, height, job.bricks.wide, job.bricks.high);
  if (job.inputIsFolder) return {width, height};
  return engine::FootageBricks(width, height);
}

bool BricksFit(BrickCount bricks) { return mosaic::MosaicFits(bricks.wide, bricks.high); }

std::string SourceNameOf(const Job& job, std::int32_t frameNumber) {
  return job.inputIsFolder ? frames::SourceFrameName(frameNumber) : job.input;
}

int Workers(const Job& job) { return job.jobs != 0 ? job.jobs : OnlineProcessors(); }

std::uint64_t MemoryLimitOf(const Job& job) {
  return job.memoryLimit != 0 ? job.memoryLimit : platform::MemoryLimit();
}

int OnlineProcessors() {
  const int count = platform::UsableProcessors();
  return count > MaxJobs ? MaxJobs : count;
}

} // namespace vodu::convert
