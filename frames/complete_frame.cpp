/*
 * Judges a PNG file by its two ends. Both public functions read the fixed bytes at the start with
 * ReadAt and have IntactHeader check them before SizeIn takes out the sides;
 * ConvertedFrameComplete also compares the tail and the format fields. A failure at any step comes
 * back as nothing or false, without its reason.
 */
#include "frames/complete_frame.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vodu::frames {
namespace {

constexpr std::array<std::uint8_t, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An IEND chunk: length 0, its type, and the CRC of the type.
constexpr std::array<std::uint8_t, 12> End{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr std::size_t HeadBytes = 8 + 4 + 4 + 13 + 4; // signature, IHDR length, type, data, CRC

// The first byte is widened before its shift because 0x80 or more moved up 24 bits would not fit
// an int. Bytes 0, 0, 1, 0 give 256.
std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// True when head (HeadBytes long) is the signature and an IHDR of 13 bytes whose CRC matches.
bool IntactHeader(const std::uint8_t* head) {
  if (std::memcmp(head, Signature.data(), Signature.size()) != 0) return false;
  if (BigEndian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
  // The CRC covers type and data but not the length: 17 bytes from offset 12, ending at 29, where
  // the stored CRC begins.
  const uLong crc = ::crc32(0, head + 12, 4 + 13);
  return BigEndian(head + 29) == std::uint32_t(crc);
}

bool ReadAt(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    // pread may return fewer bytes than asked, hence the loop; 0 means the file ended early and
    // counts as failure.
    const ssize_t n = ::pread(fd, data, size, offset);
    if (n <= 0) return false;
    data += n, size -= std::size_t(n), offset += n;
  }
  return true;
}

class ReadOnlyFile {
public:
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  explicit ReadOnlyFile(const std::string& path, int extraFlags = 0)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int Fd() const { return fd_; }

private:
  int fd_;
};

std::optional<PictureSize> SizeIn(const std::uint8_t* head) {
  const std::uint32_t width = BigEndian(head + 16), height = BigEndian(head + 20);
  // 0x7FFFFFFF is the largest int, so the casts below cannot turn a side negative.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
  return PictureSize{int(width), int(height)};
}

} // namespace

std::optional<PictureSize> PngHeaderSize(const std::string& path) {
  const ReadOnlyFile file(path);
  std::array<std::uint8_t, HeadBytes> head{};
  if (file.Fd() < 0 || !ReadAt(file.Fd(), head.data(), head.size(), 0)) return std::nullopt;
  if (!IntactHeader(head.data())) return std::nullopt;
  return SizeIn(head.data());
}

bool ConvertedFrameComplete(const std::string& path, PictureSize mosaic) {
  const ReadOnlyFile file(path, O_NOFOLLOW);
  struct stat st {};
  if (file.Fd() < 0 || ::fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // At least 33 + 12 = 45 bytes, so the tail's offset is never negative and the tail never
  // overlaps the header.
  if (st.st_size < off_t(HeadBytes + End.size())) return false;
  std::array<std::uint8_t, HeadBytes> head{};
  std::array<std::uint8_t, End.size()> tail{};
  if (!ReadAt(file.Fd(), head.data(), head.size(), 0) ||
      !ReadAt(file.Fd(), tail.data(), tail.size(), st.st_size - off_t(tail.size())))
    return false;
  if (!IntactHeader(head.data()) || tail != End) return false;
  const std::optional<PictureSize> size = SizeIn(head.data());
  const std::uint8_t* fields =
      head.data() + 24; // depth, colour type, compression, filter, interlace
  return size && size->width == mosaic.width && size->height == mosaic.height && fields[0] == 8 &&
         fields[1] == 6 && fields[2] == 0 && fields[3] == 0 && fields[4] == 0;
}

} // namespace vodu::frames
