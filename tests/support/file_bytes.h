// Whole files as bytes or text, for writing fixtures and checking what a program wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vodu::testing {

// The whole file at path; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);

// Creates or truncates the file at path and writes bytes into it; false when that failed.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
bool WriteFileText(const std::string& path, const std::string& text);

} // namespace vodu::testing
