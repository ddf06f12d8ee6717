// Images, files, number texts and the tick counter.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/memory_limit.h"
#include "platform/page_store.h"
#include "platform/processors.h"
#include "platform/text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace vodu::platform {
namespace {

namespace fs = std::filesystem;

TEST(Image, NewImageIsOpaqueBlackAndTopDown) {
  Image image;
  ASSERT_TRUE(image.Create(3, 2, 32));
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_EQ(image.Pitch(), 12);
  EXPECT_EQ(image.Layout(), PixelLayout::Bgra32);
  for (std::size_t k = 0; k < image.ByteSize(); ++k)
    EXPECT_EQ(image.Pixels()[k], k % 4 == 3 ? 255 : 0) << k;

  // Bytes blue, green, red, alpha; the read gives red low, alpha bits zero.
  std::uint8_t* p = image.Row(1) + 2 * 4;
  p[0] = 0x30, p[1] = 0x20, p[2] = 0x10, p[3] = 0x77;
  EXPECT_EQ(image.ReadPixel(2, 1), 0x302010u);
  EXPECT_EQ(image.ReadPixel(2, 0), 0u);
}

TEST(Image, TwentyFourBitPixelRead) {
  Image image;
  ASSERT_TRUE(image.Create(2, 1, 24));
  EXPECT_EQ(image.Pitch(), 6);
  EXPECT_EQ(image.Layout(), PixelLayout::Bgr24);
  image.Row(0)[3] = 3, image.Row(0)[4] = 2, image.Row(0)[5] = 1;
  EXPECT_EQ(image.ReadPixel(1, 0), 0x030201u);
}

TEST(Image, RefusedSizesLeaveItEmpty) {
  Image image;
  ASSERT_TRUE(image.Create(4, 4, 32));
  for (auto [w, h, bpp] : {std::tuple{0, 5, 32},
                           {5, -1, 32},
                           {MaxImageSide + 1, 1, 24},
                           {1, MaxImageSide + 1, 32},
                           {4, 4, 16}}) {
    EXPECT_FALSE(image.Create(w, h, bpp)) << w << "x" << h << "x" << bpp;
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.Layout(), PixelLayout::None);
  }
}

TEST(Image, LargestSideIsLazy) {
  // 32767 x 32767 x 4 bytes: created without touching the memory.
  Image image;
  ASSERT_TRUE(image.Create(MaxImageSide, MaxImageSide, 32, InitialPixels::Zero));
  EXPECT_EQ(image.ByteSize(), std::size_t(MaxImageSide) * MaxImageSide * 4);
  EXPECT_EQ(image.ReadPixel(MaxImageSide - 1, MaxImageSide - 1), 0u);
}

// A mosaic-sized image given back and made again at a size its memory fits: the same pages,
// cleared or filled as the new image asks, however the last one left them.
TEST(Image, MemoryWithTheRoomIsReusedAndStillInitialised) {
  FreeKeptPages();
  constexpr int Side = 1024; // 4 MiB at 32 bits: paged
  struct Case {
    int width, height, bitsPerPixel;
    InitialPixels initial;
    bool reused; // the earlier pages come back, however they were left
  };
  for (const Case c : {Case{Side, Side, 32, InitialPixels::OpaqueBlack, true},
                       {Side, Side, 32, InitialPixels::Zero, true},
                       {Side, Side - 64, 32, InitialPixels::Zero, true}, // 1/16 smaller
                       {Side, Side * 4 / 3, 24, InitialPixels::OpaqueBlack, true},
                       {Side, Side / 2, 32, InitialPixels::Zero, false}, // half: too large to keep
                       {Side, Side + 64, 32, InitialPixels::OpaqueBlack, false}}) {
    for (bool throughRelease : {false, true}) {
      Image image;
      ASSERT_TRUE(image.Create(Side, Side, 32, InitialPixels::Unset));
      std::memset(image.Pixels(), 0x5A, image.ByteSize());
      const std::uint8_t* before = image.Pixels();
      if (throughRelease) image.Release();
      ASSERT_TRUE(image.Create(c.width, c.height, c.bitsPerPixel, c.initial));
      // (A new block may be mapped where the old one was, so only reuse shows in the address.)
      if (c.reused) {
        EXPECT_EQ(image.Pixels(), before) << c.width << "x" << c.height << " " << throughRelease;
      }
      const bool alpha = c.bitsPerPixel == 32 && c.initial == InitialPixels::OpaqueBlack;
      std::size_t wrong = 0;
      for (std::size_t k = 0; k < image.ByteSize(); ++k)
        wrong += image.Pixels()[k] != (alpha && k % 4 == 3 ? 255 : 0);
      EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " release " << throughRelease;
    }
  }
  FreeKeptPages();
}

// Kept blocks are handed to the request they fit and never hold more memory mapped than was
// once in use.
TEST(PageStore, KeepsWhatFitsWithinThePeak) {
  FreeKeptPages();
  constexpr std::size_t MiB = std::size_t(1) << 20;
  PageBlock a = TakePages(8 * MiB);
  PageBlock b = TakePages(8 * MiB);
  ASSERT_NE(a.data, nullptr);
  ASSERT_NE(b.data, nullptr);
  EXPECT_TRUE(a.zero);
  a.data[0] = 1;
  GiveBackPages(a);
  GiveBackPages(b);
  EXPECT_EQ(KeptPageBytes(), 16 * MiB);

  // Up to an eighth smaller takes a kept block, already touched; a smaller one maps afresh
  // (16 MiB peak: 16 in use with it would exceed it, so one kept block goes).
  const PageBlock near = TakePages(7 * MiB + MiB / 2);
  EXPECT_TRUE(near.data == a.data || near.data == b.data);
  EXPECT_FALSE(near.zero);
  EXPECT_EQ(KeptPageBytes(), 8 * MiB);
  const PageBlock small = TakePages(2 * MiB);
  EXPECT_TRUE(small.zero);
  EXPECT_EQ(KeptPageBytes(), 0u);
  GiveBackPages(near);
  GiveBackPages(small);

  // A request above the peak frees every kept block.
  const PageBlock large = TakePages(32 * MiB);
  EXPECT_EQ(KeptPageBytes(), 0u);
  GiveBackPages(large);
  EXPECT_EQ(KeptPageBytes(), 32 * MiB);
  FreeKeptPages();
  EXPECT_EQ(KeptPageBytes(), 0u);
  EXPECT_EQ(TakePages(0).data, nullptr);
}

// A block given back while nothing else is in use is kept only up to a sixteenth of the
// machine's memory: the memory of one huge frame is not held after it.
TEST(PageStore, KeepsNoMoreThanASixteenthOfMemoryBeyondWhatIsInUse) {
  FreeKeptPages();
  const std::uint64_t limit = MemoryLimit();
  const std::size_t allowance = std::size_t((limit != 0 ? limit : std::uint64_t(4) << 30) / 16);
  const PageBlock small = TakePages(std::size_t(1) << 20);
  const PageBlock huge = TakePages(allowance + (std::size_t(1) << 20)); // never touched
  ASSERT_NE(small.data, nullptr);
  ASSERT_NE(huge.data, nullptr);
  GiveBackPages(small);
  EXPECT_EQ(KeptPageBytes(), small.bytes);
  // While the huge block is in use, the small one may stay; given back, the huge one goes.
  GiveBackPages(huge);
  EXPECT_EQ(KeptPageBytes(), small.bytes);
  FreeKeptPages();
}

TEST(Image, SlotsAreNumbered) {
  ImageSlots slots;
  ASSERT_TRUE(slots[Slot::Brick].Create(16, 16, 32));
  EXPECT_EQ(slots.brick.Width(), 16);
  EXPECT_TRUE(slots[Slot::Source].Empty());
}

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(folder_.Entered()); }
  static void Write(const char* name, const std::string& bytes) {
    ASSERT_TRUE(vodu::testing::WriteFileText(name, bytes)) << name;
  }
  vodu::testing::TempCurrentFolder folder_;
};

TEST_F(FilesTest, SizeDistinguishesMissingDirectoryAndFile) {
  Write("three", "abc");
  Write("empty", "");
  fs::create_directory("folder");
  fs::create_symlink("three", "link");
  ::mkfifo("pipe", 0600);
  EXPECT_EQ(FileSize("three"), 3);
  EXPECT_EQ(FileSize("link"), 3);
  EXPECT_EQ(FileSize("empty"), 0);
  EXPECT_EQ(FileSize("missing"), NoEntry);
  EXPECT_EQ(FileSize(""), NoEntry);
  EXPECT_EQ(FileSize("folder"), IsDirectory);
  EXPECT_EQ(FileSize("pipe"), 0);
}

TEST_F(FilesTest, InputFileReadsWithinItsSizeAtOpen) {
  Write("data", std::string("x\0y", 3));
  InputFile file;
  ASSERT_EQ(file.Open("data"), 0);
  ASSERT_EQ(file.Size(), 3u);
  std::uint8_t bytes[8] = {};
  ASSERT_EQ(file.Read(bytes, 2), 2u);
  EXPECT_EQ(bytes[1], 0);
  // Bytes written after the open are not delivered: the read ends at the size it had then.
  std::ofstream("data", std::ios::app) << "more";
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 1u);
  EXPECT_EQ(bytes[0], 'y');
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 0u);
  EXPECT_EQ(file.Error(), 0);
}

// Each refusal carries the system's reason, so a caller never opens the file again to guess it.
TEST_F(FilesTest, InputFileRefusalsCarryTheirReason) {
  fs::create_directory("folder");
  ::mkfifo("pipe", 0600);
  Write("data", "abc");
  fs::create_symlink("data/below", "through-a-file");
  const std::pair<const char*, int> cases[] = {
      {"missing", ENOENT},         {"folder", EISDIR}, {"", ENOENT},
      {"pipe", NotRegularFile}, // refused at once, never blocks
      {"through-a-file", ENOTDIR},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    InputFile file;
    EXPECT_EQ(file.Open(name), error);
    std::uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
  }
}

TEST_F(FilesTest, CurrentDirectoryEndsWithSlash) {
  const std::string here = CurrentDirectory();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.back(), '/');
  EXPECT_EQ(fs::path(here.substr(0, here.size() - 1)), fs::canonical(folder_.Path()));

  fs::create_directory("sub");
  EXPECT_TRUE(SetCurrentDirectory(here + "sub/"));
  EXPECT_EQ(CurrentDirectory(), here + "sub/");
  EXPECT_FALSE(SetCurrentDirectory(""));
  EXPECT_FALSE(SetCurrentDirectory(here + "gone/"));
  EXPECT_EQ(CurrentDirectory(), here + "sub/");
}

TEST(Text, Decimal) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(42), "42");
  EXPECT_EQ(DecimalText(-7), "-7");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Text, RightJustify) {
  struct Case {
    const char* text;
    int width;
    const char* fill;
    const char* expected;
  };
  for (const Case& c : {Case{"7", 4, "0", "0007"},
                        {"9999", 4, "0", "9999"},
                        {"12345", 4, "0", "1234"},
                        {"ab", 4, "", "  ab"},
                        {"ab", 3, "xy", "xab"},
                        {"abc", -2, "0", ""}})
    EXPECT_EQ(RightJustify(c.text, c.width, c.fill), c.expected) << c.text << " " << c.width;
}

TEST(Text, FixedOneDecimal) {
  struct Case {
    double value;
    const char* expected;
  };
  for (const Case& c : {Case{66.666664f, "66.7"},
                        {62.5f, "62.5"},
                        {11.0f, "11.0"},
                        {10.099999f, "10.1"},
                        {0.0, "0.0"},
                        {1234567.0, "1234567.0"},
                        {HUGE_VAL, "+Infinity"}})
    EXPECT_EQ(FixedText(c.value, 1), c.expected) << c.value;
}

TEST(Text, FixedIgnoresTheLocale) {
  const char* old = std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(FixedText(2.5, 1), "2.5");
  if (old) std::setlocale(LC_ALL, "C");
}

// Control characters are shown in GNU's $'...' form, everything else as it is: printable
// UTF-8 included, invalid UTF-8 and the C1 controls not.
TEST(Text, EscapeControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"frame 0001.png: it's fine", "frame 0001.png: it's fine"},
      {"a\033[31mb", "a$'\\033'[31mb"},
      {"\033]0;title\a", "$'\\033']0;title$'\\a'"},
      {"tab\tnew\nline\r", "tab$'\\t'new$'\\n'line$'\\r'"},
      {"\b\v\f\x7f\x01", "$'\\b\\v\\f\\177\\001'"},
      {std::string("nul\0x", 5), "nul$'\\000'x"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xb1", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xb1"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 $'\\302\\233'2J"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      {"lone \x9b"
       "2J",
       "lone $'\\233'2J"},
      {"cut \xe2\x82", "cut $'\\342\\202'"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong $'\\300\\257' $'\\340\\200\\257'"},
      {"surrogate \xed\xa0\x80", "surrogate $'\\355\\240\\200'"},
      {"beyond \xf4\x90\x80\x80", "beyond $'\\364\\220\\200\\200'"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(EscapeControls(text), shown) << text;
}

// A thread held to one processor (as taskset or a Slurm step holds a run) counts one.
TEST(Processors, CountsTheAffinityMask) {
  const int all = UsableProcessors();
  EXPECT_GE(all, 1);
  int held = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) held = UsableProcessors();
  }).join();
  EXPECT_EQ(held, 1);
  EXPECT_EQ(UsableProcessors(), all); // the test's own thread keeps its mask
}

TEST(Clock, TicksAdvanceInMilliseconds) {
  const std::uint32_t start = TickCount();
  ::usleep(20000);
  const std::int32_t elapsed = std::int32_t(TickCount() - start);
  EXPECT_GE(elapsed, 19);
}

} // namespace
} // namespace vodu::platform
