// Numbers and system error codes to text, independent of the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vodu::platform {

// Shortest decimal text: digits only, a leading '-' when negative, "0" for zero.
std::string DecimalText(std::int64_t value);

// Exactly width characters (a negative width counts as 0): a shorter text gets the first
// character of fill (a space when fill is empty) repeated in front, a longer one is cut to its
// first width characters.
std::string RightJustify(const std::string& text, int width, const std::string& fill);

// Fixed-point text with exactly `decimals` digits after a full stop, no exponent, no grouping;
// "+Infinity", "-Infinity" and "NaN" for the values that have no digits. A value halfway between
// two texts rounds to the even last digit of its exact binary value.
std::string FixedText(double value, int decimals);

// The platform's own reasons for refusing a file, beside the system's errno values (which are
// positive); ErrorText words them.
inline constexpr int NotRegularFile = -1;    // neither a regular file nor a directory
inline constexpr int IsPipe = -2;            // a named pipe (FIFO) is at the name
inline constexpr int IsSocket = -3;          // a socket is at the name
inline constexpr int IsCharacterDevice = -4; // a character device is at the name
inline constexpr int IsBlockDevice = -5;     // a block device is at the name
// The path leads through a link that another user made in a sticky folder anyone may write in
// (see OpenFolder in platform/folder_open.h).
inline constexpr int UntrustedLink = -6;

// The system's text for an errno value, such as "No space left on device", or the wording of
// one of the platform's own reasons above ("it is a named pipe (FIFO)").
std::string ErrorText(int error);

// The length of the UTF-8 sequence at the front of text (1 to 4), or 0 when its bytes are not
// one: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut off.
// text must not be empty.
std::size_t Utf8Length(std::string_view text);

// text as it may reach a terminal: unchanged when it holds no control character; otherwise each
// run of control characters is written in the $'...' form that GNU tools quote file names with
// ("a\033[31mb" -> "a$'\033'[31mb"), so no escape sequence in a file name acts on the
// terminal. Control characters are the C0 ones and DEL, the C1 ones (U+0080 to U+009F) and any
// byte that is not part of valid UTF-8 (a lone 0x9B starts a sequence on some terminals);
// \a \b \t \n \v \f \r keep their letters, other bytes take three octal digits.
std::string EscapeControls(std::string_view text);

} // namespace vodu::platform
