// Numbers and system error codes to text, independent of the locale.
#pragma once

#include <cstdint>
#include <string>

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

// The system's text for an errno value, such as "No space left on device".
std::string ErrorText(int error);

} // namespace vodu::platform
