// Telling a converted frame written whole from one cut off, damaged or made for another size,
// on files made by the writer and then altered byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "frames/complete_frame.h"
#include "frames/png_writer.h"
#include "platform/image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The file WriteFrame makes of an opaque width x height image.
Bytes WrittenFrame(int width, int height) {
  testing::TempFolder folder;
  platform::Image image;
  if (!image.Create(width, height, 32)) return {};
  if (!frames::WriteFrame(folder / "f.png", image).Ok()) return {};
  return testing::ReadFileBytes(folder / "f.png");
}

// Sets IHDR field bytes (offset within the chunk's data) and mends the chunk's CRC, so that only
// the field itself is off.
void SetHeaderByte(Bytes& file, std::size_t field, std::uint8_t value) {
  file[16 + field] = value;
  const uLong crc = ::crc32(0, file.data() + 12, 17);
  for (int k = 0; k < 4; ++k)
    file[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
}

TEST(CompleteFrame, TellsAWholeFileFromTheOthers) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> alter;
    bool complete;
  };
  const Case cases[] = {
      {"as written", [](Bytes&) {}, true},
      {"cut by one byte", [](Bytes& f) { f.pop_back(); }, false},
      {"cut inside the image data", [](Bytes& f) { f.resize(f.size() / 2); }, false},
      {"a byte after IEND", [](Bytes& f) { f.push_back(0); }, false},
      {"IEND's CRC damaged", [](Bytes& f) { f.back() ^= 1; }, false},
      {"IHDR's CRC damaged", [](Bytes& f) { f[30] ^= 1; }, false},
      {"the signature damaged", [](Bytes& f) { f[1] = 'Q'; }, false},
      {"one pixel narrower", [](Bytes& f) { SetHeaderByte(f, 3, 47); }, false},
      {"one pixel taller", [](Bytes& f) { SetHeaderByte(f, 7, 33); }, false},
      {"16-bit samples", [](Bytes& f) { SetHeaderByte(f, 8, 16); }, false},
      {"RGB without alpha", [](Bytes& f) { SetHeaderByte(f, 9, 2); }, false},
      {"interlaced", [](Bytes& f) { SetHeaderByte(f, 12, 1); }, false},
      {"only the signature and IEND",
       [](Bytes& f) {
         const Bytes end(f.end() - 12, f.end());
         f.resize(8);
         f.insert(f.end(), end.begin(), end.end());
       },
       false},
      {"empty", [](Bytes& f) { f.clear(); }, false},
  };
  const Bytes written = WrittenFrame(48, 32);
  ASSERT_GT(written.size(), 45u);
  testing::TempFolder folder;
  for (const Case& c : cases) {
    Bytes file = written;
    c.alter(file);
    ASSERT_TRUE(testing::WriteFileBytes(folder / "f.png", file));
    EXPECT_EQ(ConvertedFrameComplete(folder / "f.png", {48, 32}), c.complete) << c.name;
  }
  ASSERT_TRUE(testing::WriteFileBytes(folder / "f.png", written));
  EXPECT_FALSE(ConvertedFrameComplete(folder / "f.png", {32, 48})) << "sides swapped";
  EXPECT_FALSE(ConvertedFrameComplete(folder / "missing.png", {48, 32}));
  fs::create_directory(folder / "dir.png");
  EXPECT_FALSE(ConvertedFrameComplete(folder / "dir.png", {48, 32}));
  fs::create_symlink("f.png", folder / "link.png"); // a link leads elsewhere: never this frame's
  EXPECT_FALSE(ConvertedFrameComplete(folder / "link.png", {48, 32}));
}

TEST(CompleteFrame, HeaderSizeReadsOnlyAnIntactHeader) {
  testing::TempFolder folder;
  Bytes file = WrittenFrame(7, 300);
  ASSERT_TRUE(testing::WriteFileBytes(folder / "f.png", file));
  const std::optional<PictureSize> size = PngHeaderSize(folder / "f.png");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 7);
  EXPECT_EQ(size->height, 300);

  file.resize(33); // the header alone is enough
  ASSERT_TRUE(testing::WriteFileBytes(folder / "head.png", file));
  EXPECT_TRUE(PngHeaderSize(folder / "head.png"));
  file.resize(32);
  ASSERT_TRUE(testing::WriteFileBytes(folder / "short.png", file));
  EXPECT_FALSE(PngHeaderSize(folder / "short.png"));
  file = WrittenFrame(7, 300);
  file[20] ^= 0x40; // the height, with the CRC left as it was
  ASSERT_TRUE(testing::WriteFileBytes(folder / "crc.png", file));
  EXPECT_FALSE(PngHeaderSize(folder / "crc.png"));
  file = WrittenFrame(7, 300);
  SetHeaderByte(file, 0, 0x80); // a width of 2^31 and more
  ASSERT_TRUE(testing::WriteFileBytes(folder / "wide.png", file));
  EXPECT_FALSE(PngHeaderSize(folder / "wide.png"));
  EXPECT_FALSE(PngHeaderSize(folder / "missing.png"));
}

} // namespace
} // namespace vodu::frames
