/*
 * Serves the bytes of an open file, or of memory the caller holds, to FFmpeg through a custom
 * AVIOContext. Both factories set up the source and then call MakeContext, which registers Read
 * and Seek with the source's own address, so the object must not move while the context lives. A
 * negative fd_ selects memory over the file. Read and Seek share position_, while Peek works from
 * the offset it is given.
 */
#include "media/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/av_support.h"

namespace vodu::media {
namespace {

constexpr int BufferBytes = 64 * 1024; // the demuxer's read buffer

} // namespace

ByteSource::~ByteSource() {
  if (context_ != nullptr) {
    av_freep(&context_->buffer); // the context may have replaced the buffer it was given
    avio_context_free(&context_);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool ByteSource::MakeContext() {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(BufferBytes));
  if (buffer == nullptr) return false;
  context_ = avio_alloc_context(buffer, BufferBytes, 0, this, &ByteSource::Read, nullptr,
                                &ByteSource::Seek);
  // Until the context exists the buffer has no other owner; afterwards the destructor frees it
  // through the context.
  if (context_ == nullptr) {
    av_free(buffer);
    return false;
  }
  return true;
}

std::unique_ptr<ByteSource> ByteSource::OpenFile(const std::string& path, Failure& failure) {
  using Step = Failure::Step;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
  // for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = Failure::System(Step::Open, errno);
    return nullptr;
  }
  std::unique_ptr<ByteSource> source(new ByteSource);
  // From here the source owns the descriptor, so each early return below closes it.
  source->fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = Failure::System(Step::Open, errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    failure = Failure::Of(S_ISDIR(st.st_mode) ? Step::Folder : Step::NotRegular);
    return nullptr;
  }
  source->size_ = st.st_size;
  if (!source->MakeContext()) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  return source;
}

std::unique_ptr<ByteSource> ByteSource::OpenBytes(const std::uint8_t* data, std::size_t size,
                                                  Failure& failure) {
  std::unique_ptr<ByteSource> source(new ByteSource);
  source->bytes_ = data;
  source->size_ = std::int64_t(size);
  if (!source->MakeContext()) {
    failure = Failure::Of(Failure::Step::OutOfMemory);
    return nullptr;
  }
  return source;
}

int ByteSource::Peek(std::int64_t offset, std::uint8_t* buffer, int size) const {
  if (size <= 0 || offset < 0) return 0;
  if (fd_ < 0) {
    // With 100 bytes held, offset 90 and size 64 give 10; offset 120 gives -20, raised to 0.
    const int n = int(std::clamp<std::int64_t>(size_ - offset, 0, size));
    if (n > 0) std::memcpy(buffer, bytes_ + offset, std::size_t(n));
    return n;
  }
  int done = 0;
  // A read may stop short, so the loop goes on until size bytes are in or the file ends; an error
  // replaces the count so far.
  while (done < size) {
    const ssize_t n = ::pread(fd_, buffer + done, std::size_t(size - done), offset + done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += int(n);
  }
  return done;
}

int ByteSource::Read(void* opaque, std::uint8_t* buffer, int size) {
  auto& s = *static_cast<ByteSource*>(opaque);
  if (size <= 0) return 0;
  if (s.fd_ < 0) {
    const std::int64_t left = std::max<std::int64_t>(0, s.size_ - s.position_);
    const int n = int(std::min<std::int64_t>(left, size));
    // FFmpeg expects its end-of-file code here, not 0.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, s.bytes_ + s.position_, std::size_t(n));
    s.position_ += n;
    return n;
  }
  for (;;) {
    const ssize_t n = ::pread(s.fd_, buffer, std::size_t(size), s.position_);
    if (n > 0) {
      s.position_ += n;
      return int(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t ByteSource::Seek(void* opaque, std::int64_t offset, int whence) {
  auto& s = *static_cast<ByteSource*>(opaque);
  // A question about the size, which leaves position_ where it is.
  if (whence & AVSEEK_SIZE) {
    if (s.fd_ >= 0) {
      // A file that grows or shrinks while it is read: its size now.
      struct stat st {};
      if (::fstat(s.fd_, &st) == 0) s.size_ = st.st_size;
    }
    return s.size_;
  }
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
  case SEEK_SET: base = 0; break;
  case SEEK_CUR: base = s.position_; break;
  case SEEK_END: base = s.size_; break;
  default: return AVERROR(EINVAL);
  }
  // The bounds are tested before the sum, so that it cannot overflow. With SEEK_END and 100 bytes,
  // -100 leads to 0 and -101 is refused; a position past the end is accepted, and Read then
  // reports the end.
  if (offset > INT64_MAX - base || offset < -base) return AVERROR(EINVAL);
  s.position_ = base + offset;
  return s.position_;
}

} // namespace vodu::media
