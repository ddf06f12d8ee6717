#include "convert/movie_warnings.h"

#include <algorithm>
#include <cstdio>

#include "media/footage_reader.h"

namespace vodu::convert {

std::vector<std::string> MovieWarnings(const std::string& input, const media::MovieNotes& notes) {
  const std::string warning = input + ": warning: ";
  std::vector<std::string> told;
  if (!notes.soundUnused.Ok())
    told.push_back(warning + media::Describe(notes.soundUnused) +
                   "; the movie is made without its sound");
  // The streams' repairs are met in an order that depends on how their packets interleave.
  std::vector<double> places = notes.repairedAt;
  std::sort(places.begin(), places.end());
  for (const double seconds : places)
    told.push_back(warning + "damaged timing at " + media::TimeText(seconds) + " repaired");
  if (const std::int64_t more = notes.repairs - std::int64_t(places.size()); more > 0)
    told.push_back(warning + "damaged timing repaired at " + std::to_string(more) + " more places");
  const media::AudioLosses& lost = notes.soundLost;
  if (lost.damaged > 0)
    told.push_back(warning + std::to_string(lost.damaged) + " damaged audio packets left out");
  if (lost.failures > 0)
    told.push_back(warning + std::to_string(lost.failures) + " pieces of the sound left out (" +
                   media::Describe(lost.first) + ")");
  if (lost.silentSamples > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", lost.SilentSeconds());
    told.push_back(warning + seconds +
                   " s of its sound is missing or did not decode; silence takes its place");
  }
  return told;
}

} // namespace vodu::convert
