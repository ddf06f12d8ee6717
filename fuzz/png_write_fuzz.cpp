// The writing path over arbitrary images: EncodePng into memory, ReadPng back, and the pixels
// must come back as they went in, alpha included. The same image is then encoded into a sink
// that refuses bytes part-way, which must end in a failed encode and nothing worse.
//
// Input: byte 0 gives the width (1 + b % 64), byte 1 the height (1 + b % 64), byte 2 where the
// refusing sink stops (b / 256 of the stream; 0 for no second encode); the rest are the pixels'
// bytes (blue, green, red, alpha), repeated as often as the image needs, zero when there are
// none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "frames/png_reader.h"
#include "frames/png_writer.h"
#include "platform/image.h"
#include "tests/support/memory_sink.h"

namespace {

constexpr int MaxSide = 64; // pixels; keeps each input fast

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "png_write_fuzz: %s\n", what);
  std::abort();
}

using vodu::testing::MemorySink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int width = 1 + data[0] % MaxSide;
  const int height = 1 + data[1] % MaxSide;
  const std::size_t cut = data[2];
  const std::span<const std::uint8_t> pixels(data + 3, size - 3);

  vodu::platform::Image image;
  Check(image.Create(width, height, 32), "no image");
  std::size_t k = 0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < 4 * width; ++x, ++k)
      row[x] = pixels.empty() ? 0 : pixels[k % pixels.size()];
  }

  MemorySink sink;
  Check(vodu::frames::EncodePng(image, sink), "the encode failed");
  vodu::platform::Image decoded;
  Check(vodu::frames::ReadPng(sink.bytes, decoded) == vodu::frames::ReadResult::Decoded,
        "the encoded bytes do not decode");
  Check(decoded.Width() == width && decoded.Height() == height, "decoded size differs");
  Check(decoded.Layout() == vodu::platform::PixelLayout::Bgra32, "decoded layout differs");
  for (int y = 0; y < height; ++y)
    Check(std::memcmp(decoded.Row(y), image.Row(y), 4 * std::size_t(width)) == 0,
          "decoded pixels differ");

  if (cut != 0) {
    MemorySink refusing(sink.bytes.size() * cut / 256);
    Check(!vodu::frames::EncodePng(image, refusing), "an encode into a refusing sink succeeded");
    Check(std::equal(refusing.bytes.begin(), refusing.bytes.end(), sink.bytes.begin()),
          "the bytes before the refusal differ");
  }
  return 0;
}
