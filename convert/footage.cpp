#include "convert/footage.h"

namespace vodu::convert {

FootageSummary ConvertFootage(const FootageJob& job, const mosaic::ShadeTable&, FootageObserver&) {
  FootageSummary summary;
  summary.fatalFile = job.input;
  summary.fatalReason = "footage is not supported by this build";
  return summary;
}

} // namespace vodu::convert
