#include "frames/frame_names.h"

#include "platform/files.h"
#include "platform/text.h"

namespace vodu::frames {
namespace {

// The number right-justified in four '0'-filled characters. Cutting a longer number to four
// characters would name frames 1000..9999 again from 10000 on and replay them for ever, so a
// number that needs more digits keeps them all.
std::string NumberField(std::int32_t frameNumber) {
  const std::string digits = platform::DecimalText(frameNumber);
  if (digits.size() > 4) return digits;
  return platform::RightJustify(digits, 4, "0");
}

} // namespace

std::string SourceFrameName(std::int32_t frameNumber) {
  return "frame-" + NumberField(frameNumber) + ".png";
}

std::string OutputFrameName(std::int32_t frameNumber) {
  return "frame-vodu-" + NumberField(frameNumber) + ".png";
}

bool IsOutputFrameName(std::string_view name) {
  constexpr std::string_view Prefix = "frame-vodu-", Suffix = ".png";
  if (!name.starts_with(Prefix) || !name.ends_with(Suffix)) return false;
  const std::string_view digits =
      name.substr(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
  return digits.size() >= 4 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

bool FramePresent(const std::string& name) { return platform::FileSize(name) > 0; }

} // namespace vodu::frames
