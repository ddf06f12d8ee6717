/*
 * Encodes a 32-bit image as a PNG through libpng and saves it by handing the encoder to
 * platform::ReplaceFile. WriteFrame checks the image, then ReplaceFile supplies the sink that the
 * encoder fills, and its failure is mapped to a WriteStatus with the system's error number. Inside
 * the encoder, libpng errors and refused sink writes take one way out: a longjmp back to
 * EncodePng, which frees the libpng structs and returns false.
 */
#include "frames/png_writer.h"

#include <png.h>

#include "frames/frame_names.h"
#include "platform/file_replace.h"

namespace vodu::frames {
namespace {

constexpr int CompressionLevel = 9; // zlib's strongest

// libpng requires that an error handler never returns. The jump lands at the setjmp in EncodePng,
// so that frame must still be active whenever this can run.
[[noreturn]] void FailPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep data, std::size_t size) {
  auto& sink = *static_cast<platform::ByteSink*>(png_get_io_ptr(png));
  // Raising a libpng error stops the encode at the first refused write; merely returning would let
  // the remaining rows carry on over a gap in the stream.
  if (!sink.Write(data, size)) png_error(png, "write failed");
}

// The sink is flushed by whoever owns it once the encode has ended.
void FlushBytes(png_structp) {}

// Signature, IHDR, the rows top to bottom, IEND. libpng copies each row before it swaps blue
// and red, so the image is only read. Errors longjmp out of here: nothing with a destructor.
void WritePng(png_structp png, png_infop info, const platform::Image& image,
              platform::ByteSink& sink) {
  png_set_write_fn(png, &sink, WriteBytes, FlushBytes);
  png_set_IHDR(png, info, png_uint_32(image.Width()), png_uint_32(image.Height()), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The filter and level are set before the first row, because they shape the compressed stream
  // from its start.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, CompressionLevel);
  png_write_info(png, info);
  png_set_bgr(png);
  const int height = image.Height();
  for (int y = 0; y < height; ++y)
    png_write_row(png, image.Row(y));
  png_write_end(png, nullptr);
}

} // namespace

// The setjmp frame: png and info are set before it and not changed until after it.
bool EncodePng(const platform::Image& image, platform::ByteSink& sink) {
  if (image.Empty() || image.Layout() != platform::PixelLayout::Bgra32) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // The direct call gives 0 and goes on to encode; a jump from FailPng comes back here with 1, and
  // both structs are released.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  WritePng(png, info, image, sink);
  png_destroy_write_struct(&png, &info);
  return true;
}

const char* Describe(WriteStatus status) {
  switch (status) {
  case WriteStatus::Written: return "written";
  case WriteStatus::NoImage: return "no image to write";
  case WriteStatus::CannotCreate: return "the file cannot be created";
  case WriteStatus::WriteFailed: return "writing the file failed";
  }
  return "unknown result";
}

std::string Describe(const WriteResult& result) {
  // Only the two file failures can carry a system error, so they are worded by platform::Describe;
  // the others get their fixed phrase.
  if (result.status != WriteStatus::CannotCreate && result.status != WriteStatus::WriteFailed)
    return Describe(result.status);
  platform::ReplaceResult replace;
  replace.failure = result.status == WriteStatus::CannotCreate
                        ? platform::ReplaceResult::Failure::CannotCreate
                        : platform::ReplaceResult::Failure::WriteFailed;
  replace.error = result.error;
  return platform::Describe(replace);
}

WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage) {
  return WriteFrame(name, brickImage, EncodePng);
}

WriteResult WriteFrame(const std::string& name, const platform::Image& brickImage,
                       const FrameEncoder& encode) {
  // Checked before ReplaceFile, so an unsuitable image is reported as NoImage without touching the
  // file, whichever encoder is passed.
  if (brickImage.Empty() || brickImage.Layout() != platform::PixelLayout::Bgra32)
    return {WriteStatus::NoImage, 0};
  const platform::ReplaceResult replaced = platform::ReplaceFile(
      name, [&](platform::ByteSink& sink) { return encode(brickImage, sink); });
  switch (replaced.failure) {
  case platform::ReplaceResult::Failure::None: return {};
  case platform::ReplaceResult::Failure::CannotCreate:
    return {WriteStatus::CannotCreate, replaced.error};
  case platform::ReplaceResult::Failure::WriteFailed: break;
  }
  return {WriteStatus::WriteFailed, replaced.error};
}

// The name test limits the removal to temporaries of output frames.
int RemoveStaleSaves(const std::string& folder) {
  return platform::RemoveStaleTemporaries(folder, IsOutputFrameName);
}

} // namespace vodu::frames
