// PNG decoding with libpng from bytes in memory or from a file read as far as the decoder needs.
//
// libpng reports errors by longjmp. The setjmp lives in DecodeRows below and in no other place;
// no object with a destructor is alive in any frame that a longjmp leaves (the target image is
// owned by the caller, the libpng structures are plain C and freed after DecodeRows returns).
#include "frames/png_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include <png.h>

#include "platform/files.h"

namespace vodu::frames {

namespace {

constexpr std::size_t IdatPiece = 1024;       // bytes of image data read at a time
constexpr std::size_t SignatureSize = 8;      // bytes
constexpr std::size_t FileBufferSize = 65536; // bytes of a file held at a time

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

// Asking for bytes past the end is an error like a damaged chunk: nothing outside data is read.
void ReadFromMemory(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "read past the end of the data");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// A file read through one buffer of FileBufferSize bytes, so the memory a read costs follows the
// image, not the file. Plain data: a longjmp may leave the frames that use it.
struct FileSource {
  platform::InputFile* file;
  std::uint8_t* buffer;
  std::size_t begin = 0; // the buffered bytes not yet handed out are buffer[begin, end)
  std::size_t end = 0;
};

// As with memory, a request the file cannot fill (it ends, at its size when opened or earlier,
// or a read fails) is an error like a damaged chunk, and the bytes it did deliver are lost.
void ReadFromFile(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<FileSource*>(png_get_io_ptr(png));
  while (length > 0) {
    if (source->begin == source->end) {
      source->begin = 0;
      source->end = source->file->Read(source->buffer, FileBufferSize);
      if (source->end == 0) png_error(png, "the file ends early");
    }
    const std::size_t n = std::min(length, source->end - source->begin);
    std::memcpy(out, source->buffer + source->begin, n);
    source->begin += n;
    out += n;
    length -= n;
  }
}

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Everything before the first row: the chunks in front of the image data, the conversions and
// the image itself. Returns Decoded when rows may be read into target, in passes passes.
ReadResult PrepareImage(png_structp png, png_infop info, int maxSide, platform::Image& target,
                        FrameRead& header, int& passes) {
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // libpng has checked IHDR: both sides are 1..2^31-1.
  header.width = int(width);
  header.height = int(height);
  if (width > png_uint_32(maxSide) || height > png_uint_32(maxSide)) return ReadResult::TooLarge;

  // tRNS is compared with the samples as stored: libpng expands before it narrows 16-bit samples.
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_strip_16(png);
  png_set_bgr(png);
  passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // The conversions above always end at 8-bit RGB or RGBA; anything else would overrun a row.
  const int channels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4) ||
      png_get_rowbytes(png, info) != std::size_t(width) * std::size_t(channels))
    return ReadResult::BadHeader;

  // Zeroed pages are committed only when written, so a header that claims a large picture over
  // a few bytes of data costs memory only for the rows actually decoded.
  if (!target.Create(int(width), int(height), channels * 8, platform::InitialPixels::Zero))
    return ReadResult::NoMemory;
  return ReadResult::Decoded;
}

// Runs the whole decode; maps a libpng error to the stage it happened in. After an error in the
// rows the image keeps the rows (and, interlaced, the passes) finished before it.
ReadResult DecodeRows(png_structp png, png_infop info, int maxSide, platform::Image& target,
                      FrameRead& header) {
  volatile ReadResult onError = ReadResult::BadHeader;
  if (setjmp(png_jmpbuf(png)) != 0) {
    if (onError != ReadResult::DecodedPartly) target.Release();
    return onError;
  }
  int passes = 1;
  const ReadResult prepared = PrepareImage(png, info, maxSide, target, header, passes);
  if (prepared != ReadResult::Decoded) {
    target.Release();
    return prepared;
  }
  onError = ReadResult::DecodedPartly;
  // Interlaced: each pass adds its pixels to the same rows, so after the seven passes the image
  // equals the picture stored without interlacing.
  const int height = target.Height();
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y)
      png_read_row(png, target.Row(y), nullptr);
  return ReadResult::Decoded;
}

// The decode after a signature that matched, with bytes taken from source through read.
FrameRead DecodeAfterSignature(void* source, png_rw_ptr read, int maxSide,
                               platform::Image& target) {
  FrameRead outcome;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (png == nullptr) {
    outcome.result = ReadResult::NoMemory;
    return outcome;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    outcome.result = ReadResult::NoMemory;
    return outcome;
  }

  png_set_read_fn(png, source, read);
  png_set_sig_bytes(png, int(SignatureSize));
  // Sides are checked against maxSide above, so libpng's own cap (10^6) is lifted: a huge
  // header is then reported as too large rather than damaged.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Only IHDR, PLTE, tRNS and the image data matter. Every other ancillary chunk, known or not,
  // is skipped through a small buffer, so no metadata is held, inflated or applied: no gamma,
  // colour profile, background or significant bits, and a file cannot make libpng keep up to a
  // thousand text chunks of 8 MB each, inflated from a few KiB apiece. An unknown critical chunk
  // still ends the decode. libpng's per-chunk cap (8 MB) stays as a second guard; a chunk over
  // it is skipped with a warning.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // libpng asks for image data in pieces of this size and a piece that the data cannot fill is
  // lost whole, so a cut-off file keeps the rows of all but its last piece (8 KiB by default).
  png_set_compression_buffer_size(png, IdatPiece);

  outcome.result = DecodeRows(png, info, maxSide, target, outcome);
  png_destroy_read_struct(&png, &info, nullptr);
  return outcome;
}

int ClampSide(int maxSide) { return std::clamp(maxSide, 0, platform::MaxImageSide); }

} // namespace

const char* Describe(ReadResult r) {
  switch (r) {
  case ReadResult::Decoded: return "decoded";
  case ReadResult::DecodedPartly: return "damaged image data";
  case ReadResult::Unreadable: return "cannot be read";
  case ReadResult::NotPng: return "not a PNG file";
  case ReadResult::BadHeader: return "damaged PNG header";
  case ReadResult::TooLarge: return "image too large";
  case ReadResult::NoMemory: return "out of memory";
  }
  return "unknown result";
}

ReadResult ReadPng(std::span<const std::uint8_t> bytes, platform::Image& target, int maxSide) {
  target.Release();
  if (bytes.size() < SignatureSize || png_sig_cmp(bytes.data(), 0, SignatureSize) != 0)
    return ReadResult::NotPng;
  MemorySource source{bytes.data(), bytes.size(), SignatureSize};
  return DecodeAfterSignature(&source, ReadFromMemory, ClampSide(maxSide), target).result;
}

FrameRead ReadFrame(const std::string& name, platform::Image& sourceImage, int maxSide) {
  FrameRead outcome;
  platform::InputFile file;
  if (const int error = file.Open(name); error != 0) {
    outcome.error = error;
    return outcome;
  }
  std::uint8_t signature[SignatureSize];
  const std::size_t got = file.Read(signature, SignatureSize);
  if (got < SignatureSize && file.Error() != 0) {
    outcome.error = file.Error();
    return outcome;
  }
  sourceImage.Release();
  if (got < SignatureSize || png_sig_cmp(signature, 0, SignatureSize) != 0) {
    outcome.result = ReadResult::NotPng;
    return outcome;
  }
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[FileBufferSize]);
  if (!buffer) {
    outcome.result = ReadResult::NoMemory;
    return outcome;
  }
  FileSource source{&file, buffer.get()};
  return DecodeAfterSignature(&source, ReadFromFile, ClampSide(maxSide), sourceImage);
}

} // namespace vodu::frames
