// Frame names and the presence probe that ends a sequence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "frames/frame_names.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;

// Checks how frame numbers become file names and that a sequence ends at its first absent frame.
// The name tests compare strings alone, while the presence tests put real files, folders, links
// and a pipe under relative names in a temporary current folder. Those tests then ask FramePresent
// directly, or count through PlayedFrames how far a run would get.
struct NameCase {
  std::int32_t frameNumber;
  const char* source;
  const char* output;
};

// The rows straddle the padding limit: 42 is padded to 0042, 9999 fills the four digits, and 10000
// widens to five instead of being cut. The last row is the largest int32.
constexpr NameCase NameCases[] = {
    {0, "frame-0000.png", "frame-vodu-0000.png"},
    {7, "frame-0007.png", "frame-vodu-0007.png"},
    {42, "frame-0042.png", "frame-vodu-0042.png"},
    {999, "frame-0999.png", "frame-vodu-0999.png"},
    {9999, "frame-9999.png", "frame-vodu-9999.png"},
    {10000, "frame-10000.png", "frame-vodu-10000.png"},
    {10009, "frame-10009.png", "frame-vodu-10009.png"},
    {12345, "frame-12345.png", "frame-vodu-12345.png"},
    {2147483647, "frame-2147483647.png", "frame-vodu-2147483647.png"},
};

TEST(FrameNames, Table) {
  for (const NameCase& c : NameCases) {
    EXPECT_EQ(SourceFrameName(c.frameNumber), c.source) << c.frameNumber;
    EXPECT_EQ(OutputFrameName(c.frameNumber), c.output) << c.frameNumber;
  }
}

// A name that came back for a later number would replay that frame instead of ending the run.
TEST(FrameNames, NoNameRepeatsAcrossTheFourDigitLimit) {
  // Both kinds of name share one set, so a source name equal to an output name fails as well as a
  // repeat within one kind.
  std::set<std::string> seen;
  for (std::int32_t n = 0; n <= 20000; ++n) {
    ASSERT_TRUE(seen.insert(SourceFrameName(n)).second) << n;
    ASSERT_TRUE(seen.insert(OutputFrameName(n)).second) << n;
  }
}

class FramePresenceTest : public ::testing::Test {
protected:
  // A fatal failure here makes gtest skip the test body, so the loops that delete everything in
  // "." do not run in another folder.
  void SetUp() override { ASSERT_TRUE(folder_.Entered()); }

  // Static, so the captureless lambdas in the case tables can call it without a fixture object.
  static void WriteText(const std::string& name, const std::string& text) {
    ASSERT_TRUE(vodu::testing::WriteFileText(name, text)) << name;
  }

  // What a run plays: frames from 0 up to the first absent one.
  static int PlayedFrames(int limit) {
    int n = 0;
    // The limit is tested first, so at most limit names are probed.
    while (n < limit && FramePresent(SourceFrameName(n)))
      ++n;
    return n;
  }

  vodu::testing::TempCurrentFolder folder_;
};

TEST_F(FramePresenceTest, FirstAbsentFrameEndsTheSequence) {
  struct Case {
    const char* what;
    void (*makeFrame3)();
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"empty file", [] { WriteText("frame-0003.png", ""); }},
      {"directory", [] { fs::create_directory("frame-0003.png"); }},
      {"link to an empty file",
       [] {
         WriteText("empty", "");
         fs::create_symlink("empty", "frame-0003.png");
       }},
      {"link to a directory",
       [] {
         fs::create_directory("folder");
         fs::create_symlink("folder", "frame-0003.png");
       }},
      {"link that leads nowhere", [] { fs::create_symlink("nothing", "frame-0003.png"); }},
      {"pipe", [] { ASSERT_EQ(::mkfifo("frame-0003.png", 0644), 0); }},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    // Frames 4 and 5 lie beyond the gap: a count that skipped over frame 3 would give 5, not 3.
    for (int n : {0, 1, 2, 4, 5})
      WriteText(SourceFrameName(n), "x");
    c.makeFrame3();
    EXPECT_FALSE(FramePresent("frame-0003.png")) << c.what;
    EXPECT_EQ(PlayedFrames(10), 3) << c.what;
  }
}

TEST_F(FramePresenceTest, AnyFileOfOneByteOrMoreIsPresent) {
  struct Case {
    const char* what;
    void (*makeFrame)();
  };
  const Case cases[] = {
      {"one byte", [] { WriteText("frame-0000.png", "x"); }},
      {"text", [] { WriteText("frame-0000.png", "not a picture\n"); }},
      {"link to a file in another folder",
       [] {
         fs::create_directory("elsewhere");
         WriteText("elsewhere/picture", "bytes");
         fs::create_symlink("elsewhere/picture", "frame-0000.png");
       }},
      // The probe asks the directory entry; whether the file can be opened is the load's affair.
      {"no read permission",
       [] {
         WriteText("frame-0000.png", "bytes");
         // The next clearing can still delete this file, since removal depends on the folder's
         // permissions, not the file's.
         fs::permissions("frame-0000.png", fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    c.makeFrame();
    EXPECT_TRUE(FramePresent("frame-0000.png")) << c.what;
  }
}

TEST_F(FramePresenceTest, ConvertedFramesAreNotSourceFrames) {
  for (int n = 0; n < 3; ++n)
    WriteText(OutputFrameName(n), "converted");
  EXPECT_EQ(PlayedFrames(10), 0);
  for (int n = 0; n < 3; ++n)
    WriteText(SourceFrameName(n), "source");
  EXPECT_EQ(PlayedFrames(10), 3);
}

TEST_F(FramePresenceTest, SequenceRunsOnPastFrame9999) {
  for (int n : {9998, 9999, 10000, 10001})
    WriteText(SourceFrameName(n), "x");
  // PlayedFrames starts at 0, which is absent here, so the walk is done by hand from 9998. It
  // passes 10000 and 10001 and stops at 10002.
  int n = 9998;
  while (n < 20000 && FramePresent(SourceFrameName(n)))
    ++n;
  EXPECT_EQ(n, 10002);
}

TEST_F(FramePresenceTest, EmptyNameIsAbsent) { EXPECT_FALSE(FramePresent("")); }

} // namespace
} // namespace vodu::frames
