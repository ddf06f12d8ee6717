// Placeholder until the PNG writer lands.
#include "frames/png_writer.h"

namespace vodu::frames {

const char* Describe(WriteResult) { return "not written"; }

WriteResult WriteFrame(const std::string&, const platform::Image& brick) {
  return brick.Empty() ? WriteResult::NoImage : WriteResult::WriteFailed;
}

} // namespace vodu::frames
