// Where the footage reader's bytes come from: a regular file opened once, or bytes held in
// memory (the fuzzer's). The demuxer reads through an AVIOContext over either, never by name, so
// a file is checked when it is opened and the same open file is read to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/failure.h"

struct AVIOContext;

namespace vodu::media {

class ByteSource {
public:
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Opens path for reading. Only a regular file is taken: a FIFO, a device such as /dev/zero or
  // a socket is refused (NotRegular, Folder) without blocking in the open and without a byte
  // read. Null with failure Open and the system's errno (ENOENT) otherwise, or OutOfMemory.
  static std::unique_ptr<ByteSource> OpenFile(const std::string& path, Failure& failure);

  // Reads size bytes at data, which must outlive the source.
  static std::unique_ptr<ByteSource> OpenBytes(const std::uint8_t* data, std::size_t size,
                                               Failure& failure);

  // The context the demuxer reads through; it stays this source's, to be freed with it.
  AVIOContext* Context() const { return context_; }

  // Copies up to size bytes from offset into buffer without moving the context's position:
  // the bytes copied (fewer at the end, 0 past it), or a negative AVERROR when reading fails.
  int Peek(std::int64_t offset, std::uint8_t* buffer, int size) const;

private:
  ByteSource() = default;
  bool MakeContext();
  static int Read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

  int fd_ = -1;                         // the file, or -1 for bytes in memory
  const std::uint8_t* bytes_ = nullptr; // in memory
  std::int64_t size_ = 0;               // bytes in the file or in memory
  std::int64_t position_ = 0;           // of the next byte read
  AVIOContext* context_ = nullptr;
};

} // namespace vodu::media
