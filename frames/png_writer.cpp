#include "frames/png_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <png.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vodu::frames {
namespace {

constexpr std::size_t OutputBufferSize = 64 * 1024; // bytes gathered before one write
constexpr int CompressionLevel = 9;                 // zlib's strongest
constexpr int TemporaryNameTries = 16;              // fresh random names before giving up
constexpr std::size_t MaxBaseInTemporaryName = 200; // keeps the temporary name under NAME_MAX

// Where libpng's bytes go on their way to the file. Plain data: it is used inside the scope
// that libpng's errors longjmp across.
struct Sink {
  int fd;
  FrameOutput output;
  std::size_t used;
  std::uint8_t buffer[OutputBufferSize];
};

bool WriteToFile(void*, int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

bool Emit(Sink& sink, const std::uint8_t* data, std::size_t size) {
  return sink.output.write(sink.output.context, sink.fd, data, size);
}

bool FlushSink(Sink& sink) {
  if (sink.used == 0) return true;
  const std::size_t used = sink.used;
  sink.used = 0;
  return Emit(sink, sink.buffer, used);
}

[[noreturn]] void FailPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep data, std::size_t size) {
  Sink& sink = *static_cast<Sink*>(png_get_io_ptr(png));
  if (size <= OutputBufferSize - sink.used) {
    std::memcpy(sink.buffer + sink.used, data, size);
    sink.used += size;
    return;
  }
  if (!FlushSink(sink)) png_error(png, "write failed");
  if (size < OutputBufferSize) {
    std::memcpy(sink.buffer, data, size);
    sink.used = size;
  } else if (!Emit(sink, data, size)) {
    png_error(png, "write failed");
  }
}

void FlushBytes(png_structp png) {
  if (!FlushSink(*static_cast<Sink*>(png_get_io_ptr(png)))) png_error(png, "write failed");
}

// Signature, IHDR, the rows top to bottom, IEND. libpng copies each row before it swaps blue
// and red, so the image is only read. rowBuffer (4 bytes a pixel) is used for 24-bit images
// only, to give each row its alpha. Errors longjmp out of here: nothing with a destructor.
void WritePng(png_structp png, png_infop info, const platform::Image& image, Sink& sink,
              std::uint8_t* rowBuffer) {
  png_set_write_fn(png, &sink, WriteBytes, FlushBytes);
  png_set_IHDR(png, info, png_uint_32(image.Width()), png_uint_32(image.Height()), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, CompressionLevel);
  png_write_info(png, info);
  png_set_bgr(png);
  const int width = image.Width();
  const int height = image.Height();
  if (image.Layout() == platform::PixelLayout::Bgra32) {
    for (int y = 0; y < height; ++y) png_write_row(png, image.Row(y));
  } else {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = image.Row(y);
      std::uint8_t* out = rowBuffer;
      for (int x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      png_write_row(png, rowBuffer);
    }
  }
  png_write_end(png, nullptr);
}

// The setjmp frame: png and info are set before it and not changed until after it.
bool Encode(const platform::Image& image, Sink& sink, std::uint8_t* rowBuffer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  WritePng(png, info, image, sink, rowBuffer);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The file a save replaces: name itself, or where name leads when it is a symbolic link. False
// when that is refused: an existing entry that is not a regular file or that this process may
// not write, a link that leads nowhere, or a name that cannot be looked up.
bool ResolveTarget(const std::string& name, std::string& target) {
  if (name.empty()) return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    // A missing name is a new file; a link to a missing name is refused, not replaced.
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) return false;
    target = name;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (::lstat(name.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    target = name;
    return true;
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return false;
  target = real;
  std::free(real);
  return true;
}

// Six random letters or digits; the clock stands in while the kernel has no randomness yet.
void RandomSuffix(char* out, int attempt) {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = std::uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                        std::uint64_t(::gettid()) << 32 ^ std::uint64_t(attempt);
    for (auto& b : bytes) b = std::uint8_t(mix >>= 8);
  }
  for (int k = 0; k < 6; ++k) out[k] = Alphabet[bytes[k] % (sizeof Alphabet - 1)];
}

// Creates ".<base>.XXXXXX" in the target's folder. Mode 0666 goes through the umask and the
// folder's default ACL, so the file already has the permissions that the finished frame
// should have. Returns the open descriptor, or -1.
int CreateTemporary(const std::string& target, std::string& temporary) {
  const std::size_t slash = target.rfind('/');
  const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string base = target.substr(baseStart, MaxBaseInTemporaryName);
  if (base.empty()) return -1;
  temporary = target.substr(0, baseStart) + "." + base + ".XXXXXX";
  char* suffix = temporary.data() + temporary.size() - 6;
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    RandomSuffix(suffix, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

} // namespace

const char* Describe(WriteResult r) {
  switch (r) {
  case WriteResult::Written: return "written";
  case WriteResult::NoImage: return "no image to write";
  case WriteResult::CannotCreate: return "the file cannot be created";
  case WriteResult::WriteFailed: return "writing the file failed";
  }
  return "unknown result";
}

WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage) {
  return WriteFrame(name, brickImage, FrameOutput{});
}

WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage,
                       const FrameOutput& output) {
  if (brickImage.Empty()) return WriteResult::NoImage;
  std::string target;
  if (!ResolveTarget(name, target)) return WriteResult::CannotCreate;
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) return WriteResult::CannotCreate;

  std::unique_ptr<Sink> sink(new (std::nothrow) Sink);
  std::unique_ptr<std::uint8_t[]> rowBuffer;
  if (brickImage.Layout() == platform::PixelLayout::Bgr24)
    rowBuffer.reset(new (std::nothrow) std::uint8_t[std::size_t(brickImage.Width()) * 4]);
  bool ok = sink != nullptr && (brickImage.Layout() == platform::PixelLayout::Bgra32 || rowBuffer);
  if (ok) {
    sink->fd = fd;
    sink->output = output;
    if (sink->output.write == nullptr) sink->output.write = WriteToFile;
    sink->used = 0;
    ok = Encode(brickImage, *sink, rowBuffer.get()) && FlushSink(*sink);
  }
  // A failed close can mean lost data (a full quota, a network folder): the frame is not kept.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return WriteResult::WriteFailed;
  }
  return WriteResult::Written;
}

} // namespace vodu::frames
