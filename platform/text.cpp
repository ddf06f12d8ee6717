/*
 * Turns numbers, error codes and raw bytes into text that can be shown. EscapeControls steps
 * through its input by the lengths Utf8Length gives and passes control characters and malformed
 * bytes to AppendEscaped; the other functions stand alone. Nothing is kept between calls.
 */
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vodu::platform {

std::string DecimalText(std::int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string RightJustify(const std::string& text, int width, const std::string& fill) {
  // A width of 5 with fill "0" turns 123 into 00123, a width of 2 cuts it to 12, and a negative
  // width gives an empty text.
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
  switch (error) {
  case NotRegularFile: return "not a regular file";
  case IsPipe: return "it is a named pipe (FIFO)";
  case IsSocket: return "it is a socket";
  case IsCharacterDevice: return "it is a character device";
  case IsBlockDevice: return "it is a block device";
  case UntrustedLink:
    return "a link that another user made in a folder anyone may write to is not followed";
  }
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer); // the GNU form returns the text
}

// The byte length of the character that text starts with, or 0 when it is malformed or cut off.
// Bytes past the end read as 0 and fail the continuation tests, so E2 82 AC gives 3 but E2 82
// gives 0. Empty text gives 1.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? (unsigned char)text[k] : 0u; };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  const bool c1 = byte(1) >= 0x80 && byte(1) <= 0xBF;
  const bool c2 = byte(2) >= 0x80 && byte(2) <= 0xBF;
  const bool c3 = byte(3) >= 0x80 && byte(3) <= 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return c1 ? 2 : 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4).
  const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  const bool second = byte(1) >= low && byte(1) <= high;
  if (lead >= 0xE0 && lead <= 0xEF) return second && c2 ? 3 : 0;
  if (lead >= 0xF0 && lead <= 0xF4) return second && c2 && c3 ? 4 : 0;
  return 0;
}

namespace {

void AppendEscaped(unsigned char c, std::string& out) {
  static constexpr char Letters[] = "abtnvfr"; // \a (7) to \r (13)
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += Letters[c - 7];
    return;
  }
  // Three octal digits every time, so a digit that follows in the text is not read as part of the
  // escape; 0x1B becomes \033.
  out += char('0' + (c >> 6));
  out += char('0' + (c >> 3 & 7));
  out += char('0' + (c & 7));
}

} // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoting = false; // inside a $'...' run
  std::size_t k = 0;
  while (k < text.size()) {
    const unsigned char c = (unsigned char)text[k];
    const std::size_t length = Utf8Length(text.substr(k));
    // C2 80 to C2 9F encode the control characters U+0080 to U+009F. Reading text[k + 1] stays
    // within the text because length == 0 is tested first.
    const bool control =
        c < 0x20 || c == 0x7F || length == 0 || (c == 0xC2 && (unsigned char)text[k + 1] < 0xA0);
    const std::size_t n = length == 0 ? 1 : length;
    // Quotes are written only where the kind changes, so neighbouring controls share one run: a,
    // newline, b becomes a$'\n'b.
    if (control != quoting) out += quoting ? "'" : "$'";
    quoting = control;
    if (control)
      for (std::size_t b = 0; b < n; ++b)
        AppendEscaped((unsigned char)text[k + b], out);
    else
      out.append(text.substr(k, n));
    k += n;
  }
  if (quoting) out += '\'';
  return out;
}

} // namespace vodu::platform
