#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vodu::platform {

std::string DecimalText(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string RightJustify(const std::string& text, int width, const std::string& fill) {
  const std::size_t w = width < 0 ? 0 : std::size_t(width);
  if (text.size() >= w) return text.substr(0, w);
  return std::string(w - text.size(), fill.empty() ? ' ' : fill[0]) + text;
}

std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Infinity" : "-Infinity";
  // 309 integer digits at most for a finite double, plus sign, point and decimals.
  std::string buffer(320 + std::size_t(decimals < 0 ? 0 : decimals), '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  buffer.resize(std::size_t(result.ptr - buffer.data()));
  return buffer;
}

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer); // the GNU form returns the text
}

} // namespace vodu::platform
