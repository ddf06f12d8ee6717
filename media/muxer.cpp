/*
 * Connects FFmpeg's container writing to a descriptor through two callbacks and keeps the first
 * failure. Open comes first, streams are then added through Format(), and Start, Write and Finish
 * follow. Those three share a lock with Problem, and the callbacks they trigger leave an errno in
 * output_, which Failed prefers over the library's code.
 */
#include "media/muxer.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace vodu::media {
namespace {

constexpr int IoBufferBytes = 1 << 18; // bytes the muxer gathers before a write(2)

} // namespace

Muxer::~Muxer() {
  // A container that was started but not finished (a write failed, the run stopped) still holds
  // state that only its trailer frees, such as the GIF muxer's held-back packet. The trailer is
  // run with writes refused, so nothing more reaches the file.
  if (started_ && !trailerRun_) {
    output_.fd = -1;
    if (output_.error == 0) output_.error = EBADF;
    av_write_trailer(format_.get());
  }
}

int Muxer::WriteBytes(void* opaque, std::uint8_t* data, int size) {
  auto& out = *static_cast<Output*>(opaque);
  if (const int error = platform::WriteAll(out.fd, data, std::size_t(size)); error != 0) {
    if (out.error == 0) out.error = error;
    return AVERROR(out.error);
  }
  return size;
}

std::int64_t Muxer::SeekTo(void* opaque, std::int64_t offset, int whence) {
  auto& out = *static_cast<Output*>(opaque);
  // FFmpeg asks for the size this way, without moving the position; a failure here is not recorded
  // in output_.
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(out.fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag FFmpeg may add to whence, and lseek would not know it.
  const off_t at = ::lseek(out.fd, off_t(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) {
    if (out.error == 0) out.error = errno;
    return AVERROR(errno);
  }
  return at;
}

Failure Muxer::Open(int fd, const char* formatName) {
  output_.fd = fd;
  AVFormatContext* made = nullptr;
  const int ret = avformat_alloc_output_context2(&made, nullptr, formatName, nullptr);
  format_.reset(made);
  if (ret < 0 || !format_) return Failure::Of(Failure::Step::ContainerMissing, formatName);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferBytes));
  if (buffer != nullptr)
    io_.reset(avio_alloc_context(buffer, IoBufferBytes, 1, &output_, nullptr, WriteBytes, SeekTo));
  // Without a context nobody has taken over buffer, so it is freed here; av_free accepts null.
  if (!io_) {
    av_free(buffer);
    return Failure::Of(Failure::Step::OutOfMemory);
  }
  format_->pb = io_.get();
  // Tells the library that pb is the caller's to close, as io_ owns it.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return {};
}

Failure Muxer::Failed(int ret) const {
  if (output_.error != 0) return Failure::System(Failure::Step::Write, output_.error);
  return Failure::Library(Failure::Step::Mux, ret);
}

Failure Muxer::Start() {
  std::lock_guard lock(mutex_);
  const int ret = avformat_write_header(format_.get(), nullptr);
  if (ret < 0) return problem_ = Failed(ret);
  started_ = true;
  return {};
}

bool Muxer::Write(AVPacket& packet) {
  std::lock_guard lock(mutex_);
  // A refused packet is released too, so the caller finds it blank whatever the result.
  if (!problem_.Ok() || !started_) {
    av_packet_unref(&packet);
    return false;
  }
  const int ret = av_interleaved_write_frame(format_.get(), &packet);
  if (ret < 0) {
    problem_ = Failed(ret);
    return false;
  }
  return true;
}

Failure Muxer::Finish() {
  std::lock_guard lock(mutex_);
  if (problem_.Ok()) {
    // Set before the call, so that the destructor does not run the trailer a second time even if
    // this one fails.
    trailerRun_ = true;
    int ret = av_write_trailer(format_.get());
    if (ret >= 0) {
      // The last bytes may still sit in the buffer, so a write error can surface only after this
      // flush, in io_->error.
      avio_flush(io_.get());
      ret = io_->error;
    }
    if (ret < 0 || output_.error != 0) problem_ = Failed(ret);
  }
  return problem_;
}

Failure Muxer::Problem() {
  std::lock_guard lock(mutex_);
  return problem_;
}

} // namespace vodu::media
