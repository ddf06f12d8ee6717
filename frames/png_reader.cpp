// Placeholder until the PNG reader lands.
#include "frames/png_reader.h"

namespace vodu::frames {

const char* Describe(ReadResult) { return "not decoded"; }

ReadResult ReadPng(std::span<const std::uint8_t>, platform::Image& target) {
  target.Release();
  return ReadResult::NotPng;
}

ReadResult ReadFrame(const std::string&, platform::Image&) { return ReadResult::Unreadable; }

} // namespace vodu::frames
