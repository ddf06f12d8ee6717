// Writing converted frames: the file read back chunk by chunk, replacement, and failures that
// must not lose an earlier file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "frames/png_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_chunks.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_folder.h"

namespace vodu::frames {
namespace {

namespace fs = std::filesystem;
using platform::Image;
using testing::PngChunk;
using testing::PngHeader;

using Pixel = std::uint8_t[4]; // as stored: blue, green, red, alpha
using PixelFn = void (*)(int x, int y, std::uint8_t* bgra);

// Every pixel different from its neighbours in all three colours, and each row from the others.
void Gradient(int x, int y, std::uint8_t* p) {
  p[0] = std::uint8_t(x * 6);
  p[1] = std::uint8_t(y * 10);
  p[2] = std::uint8_t(x * 7 + y * 13);
  p[3] = 255;
}

// Bytes that barely compress, so the stream spreads over many IDAT chunks and many writes.
void Noise(int x, int y, std::uint8_t* p) {
  std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  p[0] = std::uint8_t(h);
  p[1] = std::uint8_t(h >> 8);
  p[2] = std::uint8_t(h >> 16);
  p[3] = 255;
}

void PureRed(int, int, std::uint8_t* p) {
  p[0] = 0;
  p[1] = 0;
  p[2] = 255;
  p[3] = 255;
}

Image MakeImage(int width, int height, PixelFn pixel, int bitsPerPixel = 32) {
  Image image;
  EXPECT_TRUE(image.Create(width, height, bitsPerPixel));
  const int bytes = bitsPerPixel / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t bgra[4];
      pixel(x, y, bgra);
      std::memcpy(image.Row(y) + x * bytes, bgra, std::size_t(bytes));
    }
  return image;
}

// A saved file as read back: its chunks, header and inflated rows.
struct SavedFrame {
  std::vector<PngChunk> chunks;
  PngHeader header;
  std::vector<std::uint8_t> rows; // per row: filter byte, then red, green, blue, alpha a pixel
};

// Reads path back and checks everything that any saved frame must be: signature, IHDR with
// the image's size, 8-bit RGBA, not interlaced; IDAT chunks of one zlib stream at the strongest
// level; IEND; nothing else; each row filter 0 with the image's pixels, top row first.
void ExpectSavedFrame(const std::string& path, const Image& image, SavedFrame* out = nullptr) {
  SCOPED_TRACE(path);
  SavedFrame saved;
  ASSERT_TRUE(testing::SplitPngChunks(testing::ReadFileBytes(path), saved.chunks));
  const std::string types = testing::ChunkTypes(saved.chunks);
  ASSERT_GE(saved.chunks.size(), 3u) << types;
  ASSERT_EQ(saved.chunks.front().type, "IHDR") << types;
  ASSERT_EQ(saved.chunks.back().type, "IEND") << types;
  EXPECT_TRUE(saved.chunks.back().data.empty());
  for (std::size_t k = 1; k + 1 < saved.chunks.size(); ++k)
    ASSERT_EQ(saved.chunks[k].type, "IDAT") << types;
  for (const PngChunk& chunk : saved.chunks)
    EXPECT_TRUE(chunk.crcMatches) << chunk.type;

  ASSERT_TRUE(testing::ParseIhdr(saved.chunks.front(), saved.header));
  EXPECT_EQ(saved.header.width, std::uint32_t(image.Width()));
  EXPECT_EQ(saved.header.height, std::uint32_t(image.Height()));
  EXPECT_EQ(saved.header.bitDepth, 8);
  EXPECT_EQ(saved.header.colourType, 6);
  EXPECT_EQ(saved.header.compression, 0);
  EXPECT_EQ(saved.header.filter, 0);
  EXPECT_EQ(saved.header.interlace, 0);

  const std::vector<std::uint8_t> stream = testing::JoinIdat(saved.chunks);
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[0] & 0x0F, 8) << "deflate";
  EXPECT_EQ(stream[1] >> 6, 3) << "level flags of the strongest compression";
  const std::size_t rowBytes = 1 + 4 * std::size_t(image.Width());
  const std::size_t size = rowBytes * std::size_t(image.Height());
  ASSERT_TRUE(testing::InflateZlib(stream, size, saved.rows));
  ASSERT_EQ(saved.rows.size(), size);

  const int bytes = image.BitsPerPixel() / 8;
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = &saved.rows[std::size_t(y) * rowBytes];
    ASSERT_EQ(row[0], 0) << "filter of row " << y;
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t* p = image.Row(y) + x * bytes;
      const std::uint8_t* q = row + 1 + 4 * x;
      const int alpha = bytes == 4 ? p[3] : 255;
      ASSERT_TRUE(q[0] == p[2] && q[1] == p[1] && q[2] == p[0] && q[3] == alpha)
          << "pixel " << x << "," << y;
    }
  }
  if (out != nullptr) *out = std::move(saved);
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Everything under the current folder, as relative paths.
std::set<std::string> AllEntries() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator("."))
    names.insert(entry.path().lexically_relative(".").string());
  return names;
}

std::vector<std::uint8_t> Bytes(const std::string& path) { return testing::ReadFileBytes(path); }

void WriteText(const std::string& path, const std::string& text) {
  EXPECT_TRUE(testing::WriteFileText(path, text)) << path;
}

// Keeps every byte it is given.
struct MemorySink final : platform::ByteSink {
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

class PngWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Open to everyone, so that the tests that drop root's rights can still create files here.
    folder_.reset();
    folder_ = std::make_unique<testing::TempCurrentFolder>(testing::FolderAccess::Everyone);
    ASSERT_TRUE(folder_->Entered());
    dir_ = folder_->Path();
  }
  void TearDown() override { folder_.reset(); }

  std::unique_ptr<testing::TempCurrentFolder> folder_;
  fs::path dir_;
};

TEST_F(PngWriterTest, SavedFileHoldsTheImage) {
  struct Case {
    int width, height;
    PixelFn pixel;
  };
  const Case cases[] = {
      {1, 1, Gradient},   {3, 1, Gradient},  {1, 3, Gradient},
      {40, 24, Gradient}, {256, 256, Noise}, {32, 16, PureRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Image image = MakeImage(c.width, c.height, c.pixel);
    const std::vector<std::uint8_t> before(image.Pixels(), image.Pixels() + image.ByteSize());
    ASSERT_EQ(WriteFrame("frame-vodu-0000.png", image), WriteStatus::Written);
    ExpectSavedFrame("frame-vodu-0000.png", image);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image.Pixels())) << "image changed";
  }
}

TEST_F(PngWriterTest, PureRedFrameGivesRedPixels) {
  const Image image = MakeImage(32, 16, PureRed);
  ASSERT_TRUE(SaveFrame("frame-vodu-0001.png", image));
  SavedFrame saved;
  ExpectSavedFrame("frame-vodu-0001.png", image, &saved);
  ASSERT_EQ(saved.rows.size(), 16u * (1 + 4 * 32));
  for (std::size_t k = 0; k < saved.rows.size(); k += 1 + 4 * 32)
    for (std::size_t p = k + 1; p < k + 1 + 4 * 32; p += 4)
      ASSERT_TRUE(saved.rows[p] == 255 && saved.rows[p + 1] == 0 && saved.rows[p + 2] == 0 &&
                  saved.rows[p + 3] == 255)
          << p;
}

TEST_F(PngWriterTest, ManyIdatChunksFormOneStreamAsLevel9Gives) {
  const Image image = MakeImage(256, 256, Noise);
  ASSERT_TRUE(SaveFrame("frame-vodu-0000.png", image));
  SavedFrame saved;
  ExpectSavedFrame("frame-vodu-0000.png", image, &saved);
  EXPECT_GT(saved.chunks.size(), 3u);
  // The whole stream is what zlib makes of the filtered rows at level 9 with its default window,
  // memory level and strategy.
  std::vector<std::uint8_t> expected(compressBound(uLong(saved.rows.size())));
  uLongf size = uLongf(expected.size());
  ASSERT_EQ(compress2(expected.data(), &size, saved.rows.data(), uLong(saved.rows.size()), 9),
            Z_OK);
  expected.resize(size);
  EXPECT_EQ(testing::JoinIdat(saved.chunks), expected);
}

// The encoder writes 32-bit images only: an empty slot and a 24-bit image write nothing, into
// a file or a sink.
TEST_F(PngWriterTest, NoThirtyTwoBitImageWritesNothing) {
  const Image images[] = {Image(), MakeImage(40, 24, Gradient, 24)};
  for (const Image& image : images) {
    SCOPED_TRACE(image.BitsPerPixel());
    EXPECT_EQ(WriteFrame("frame-vodu-0000.png", image), WriteStatus::NoImage);
    WriteText("frame-vodu-0001.png", "earlier");
    EXPECT_FALSE(SaveFrame("frame-vodu-0001.png", image));
    EXPECT_EQ(Entries("."), std::set<std::string>{"frame-vodu-0001.png"});
    const std::vector<std::uint8_t> kept = Bytes("frame-vodu-0001.png");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
    MemorySink sink;
    EXPECT_FALSE(EncodePng(image, sink));
    EXPECT_TRUE(sink.bytes.empty());
  }
}

// The encoder alone: its bytes in memory are the bytes of the saved file.
TEST_F(PngWriterTest, EncodingIntoMemoryGivesTheFileBytes) {
  const Image images[] = {MakeImage(1, 1, Gradient), MakeImage(40, 24, Gradient),
                          MakeImage(256, 256, Noise)};
  for (const Image& image : images) {
    SCOPED_TRACE(image.Width());
    MemorySink sink;
    ASSERT_TRUE(EncodePng(image, sink));
    ASSERT_TRUE(SaveFrame("frame-vodu-0000.png", image));
    EXPECT_EQ(sink.bytes, Bytes("frame-vodu-0000.png"));
  }
}

TEST_F(PngWriterTest, SavingTwiceReplaces) {
  const Image first = MakeImage(40, 24, Gradient);
  const Image second = MakeImage(16, 32, PureRed);
  ASSERT_TRUE(SaveFrame("frame-vodu-0005.png", first));
  ASSERT_TRUE(SaveFrame("frame-vodu-0005.png", second));
  ExpectSavedFrame("frame-vodu-0005.png", second);
  EXPECT_EQ(Entries("."), std::set<std::string>{"frame-vodu-0005.png"});
}

// A new file takes the umask's permissions; a replaced one keeps its own, whatever the umask.
TEST_F(PngWriterTest, NewFileGetsTheUmasksPermissionsAndAReplacedOneKeepsItsOwn) {
  const Image image = MakeImage(4, 4, Gradient);
  struct Case {
    mode_t umask, mode;
  };
  const Case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  const mode_t saved = ::umask(022);
  for (const Case& c : cases) {
    ::umask(0);
    WriteText("frame-vodu-0000.png", "earlier");
    ::chmod("frame-vodu-0000.png", 0604);
    ::umask(c.umask);
    ASSERT_TRUE(SaveFrame("frame-vodu-0000.png", image));
    ASSERT_TRUE(SaveFrame("frame-vodu-0001.png", image));
    struct stat replaced {
    }, created{};
    ASSERT_EQ(::stat("frame-vodu-0000.png", &replaced), 0);
    ASSERT_EQ(::stat("frame-vodu-0001.png", &created), 0);
    EXPECT_EQ(replaced.st_mode & 07777, 0604u) << std::oct << c.umask;
    EXPECT_EQ(created.st_mode & 07777, c.mode) << std::oct << c.umask;
    fs::remove("frame-vodu-0001.png");
  }
  ::umask(saved);
}

// Passes bytes on to the file until `left` have gone, then fails, as a full device does.
struct WriteBudget {
  std::size_t left;
  std::size_t written = 0;
};

struct BudgetSink final : platform::ByteSink {
  BudgetSink(platform::ByteSink& file, WriteBudget& budget) : file(file), budget(budget) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    const std::size_t n = std::min(size, budget.left);
    if (n > 0 && !file.Write(data, n)) return false;
    budget.left -= n;
    budget.written += n;
    return n == size;
  }
  platform::ByteSink& file;
  WriteBudget& budget;
};

FrameEncoder WithinBudget(WriteBudget& budget) {
  return [&budget](const Image& image, platform::ByteSink& file) {
    BudgetSink sink(file, budget);
    return EncodePng(image, sink);
  };
}

TEST_F(PngWriterTest, FailedWriteKeepsTheEarlierFileAndLeavesNoTemporary) {
  const Image image = MakeImage(256, 256, Noise);
  WriteBudget unlimited{SIZE_MAX};
  ASSERT_EQ(WriteFrame("whole.png", image, WithinBudget(unlimited)), WriteStatus::Written);
  const std::size_t fileSize = unlimited.written;
  ASSERT_EQ(fileSize, fs::file_size("whole.png"));
  ASSERT_GT(fileSize, 3u * 65536) << "the failures below should reach later writes";
  fs::remove("whole.png");

  // At the first byte, inside the signature, after IHDR, in the middle, at the last byte.
  const std::size_t failAt[] = {0, 5, 33, fileSize / 2, fileSize - 1};
  for (const std::size_t at : failAt) {
    SCOPED_TRACE(at);
    WriteText("frame-vodu-0007.png", "earlier frame");
    WriteBudget budget{at};
    EXPECT_EQ(WriteFrame("frame-vodu-0007.png", image, WithinBudget(budget)),
              WriteStatus::WriteFailed);
    EXPECT_EQ(budget.written, at);
    const std::vector<std::uint8_t> kept = Bytes("frame-vodu-0007.png");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier frame");
    EXPECT_EQ(Entries("."), std::set<std::string>{"frame-vodu-0007.png"});

    fs::remove("frame-vodu-0007.png");
    budget = WriteBudget{at};
    EXPECT_EQ(WriteFrame("frame-vodu-0007.png", image, WithinBudget(budget)),
              WriteStatus::WriteFailed);
    EXPECT_TRUE(Entries(".").empty());
  }

  WriteBudget exact{fileSize};
  EXPECT_EQ(WriteFrame("frame-vodu-0007.png", image, WithinBudget(exact)), WriteStatus::Written);
  ExpectSavedFrame("frame-vodu-0007.png", image);
}

// The status of WriteFrame(name, image) for a user without root's right to write any file: when
// the tests run as root, a child process drops to the unprivileged user first. -1 when it
// could not.
int WriteAsUnprivilegedUser(const std::string& name, const Image& image) {
  const std::string status = testing::RunInChild(
      true, [&] { return std::to_string(int(WriteFrame(name, image).status)); });
  return status.rfind("child:", 0) == 0 ? -1 : std::stoi(status);
}

TEST_F(PngWriterTest, RefusedNamesWriteNothing) {
  const Image image = MakeImage(8, 8, Gradient);
  struct Case {
    const char* what;
    const char* name;
    void (*make)();
    WriteStatus expected;
    const char* expectedContent; // of name afterwards; nullptr: name is no file
  };
  constexpr WriteStatus Refused = WriteStatus::CannotCreate;
  const Case cases[] = {
      // Shows that the user can write in the folder, so the refusals below are the name's doing.
      {"new file", "frame-vodu-0009.png", [] {}, WriteStatus::Written, nullptr},
      {"directory", "frame-vodu-0000.png",
       [] {
         fs::create_directory("frame-vodu-0000.png");
         WriteText("frame-vodu-0000.png/inside", "x");
       },
       Refused, nullptr},
      {"read-only file in a writable folder", "frame-vodu-0000.png",
       [] {
         WriteText("frame-vodu-0000.png", "earlier");
         fs::permissions("frame-vodu-0000.png",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       Refused, "earlier"},
      {"writable file in a read-only folder", "locked/frame-vodu-0000.png",
       [] {
         fs::create_directory("locked");
         WriteText("locked/frame-vodu-0000.png", "earlier");
         fs::permissions("locked/frame-vodu-0000.png", fs::perms::all);
         fs::permissions("locked", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
       },
       Refused, "earlier"},
      {"pipe anyone may write", "frame-vodu-0000.png",
       [] {
         ASSERT_EQ(::mkfifo("frame-vodu-0000.png", 0666), 0);
         fs::permissions("frame-vodu-0000.png", fs::perms::all);
       },
       Refused, nullptr},
      {"missing folder", "nowhere/frame-vodu-0000.png", [] {}, Refused, nullptr},
      {"empty name", "", [] {}, Refused, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.make();
    std::set<std::string> expectedEntries = AllEntries();
    const int result = WriteAsUnprivilegedUser(c.name, image);
    ASSERT_NE(result, -1) << "cannot drop root's rights here";
    EXPECT_EQ(result, int(c.expected));
    if (c.expected == WriteStatus::Written) {
      ExpectSavedFrame(c.name, image);
      expectedEntries.insert(c.name);
    }
    EXPECT_EQ(AllEntries(), expectedEntries);
    if (c.expectedContent != nullptr) {
      const std::vector<std::uint8_t> kept = Bytes(c.name);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), c.expectedContent);
    }
  }
}

// A link under the output name is replaced by the frame; the file it led to, a source frame
// here, keeps its bytes.
TEST_F(PngWriterTest, LinkedNameIsReplacedAndItsTargetKept) {
  WriteText("frame-0001.png", "source frame");
  fs::create_symlink("frame-0001.png", "frame-vodu-0000.png");
  const Image image = MakeImage(8, 8, Gradient);
  ASSERT_TRUE(SaveFrame("frame-vodu-0000.png", image));
  EXPECT_FALSE(fs::is_symlink("frame-vodu-0000.png"));
  ExpectSavedFrame("frame-vodu-0000.png", image);
  const std::vector<std::uint8_t> kept = Bytes("frame-0001.png");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "source frame");
  EXPECT_EQ(Entries("."), (std::set<std::string>{"frame-0001.png", "frame-vodu-0000.png"}));
}

TEST_F(PngWriterTest, NameWithAFolderIsWrittenThere) {
  fs::create_directory("sub");
  const Image image = MakeImage(8, 8, Gradient);
  ASSERT_TRUE(SaveFrame("sub/frame-vodu-0000.png", image));
  ExpectSavedFrame("sub/frame-vodu-0000.png", image);
  EXPECT_EQ(Entries("sub"), std::set<std::string>{"frame-vodu-0000.png"});
  ASSERT_TRUE(SaveFrame((dir_ / "sub" / "frame-vodu-0001.png").string(), image));
  ExpectSavedFrame("sub/frame-vodu-0001.png", image);
  EXPECT_EQ(Entries("."), std::set<std::string>{"sub"});
}

TEST_F(PngWriterTest, ConcurrentSavesOfOneNameLeaveOneWholeFile) {
  const Image images[] = {MakeImage(64, 64, Gradient), MakeImage(64, 64, PureRed),
                          MakeImage(64, 64, Noise), MakeImage(32, 48, Gradient)};
  std::vector<std::thread> threads;
  int failures[4] = {};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 8; ++k)
        if (!SaveFrame("frame-vodu-0000.png", images[t])) ++failures[t];
    });
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(Entries("."), std::set<std::string>{"frame-vodu-0000.png"});
  const std::vector<std::uint8_t> file = Bytes("frame-vodu-0000.png");
  int matches = 0;
  for (const Image& image : images) {
    ASSERT_TRUE(SaveFrame("reference.png", image));
    matches += Bytes("reference.png") == file ? 1 : 0;
  }
  EXPECT_EQ(matches, 1);
}

} // namespace
} // namespace vodu::frames
