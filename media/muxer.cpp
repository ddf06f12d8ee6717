#include "media/muxer.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_replace.h"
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
    av_write_trailer(format_);
  }
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  avformat_free_context(format_);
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
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(out.fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(out.fd, off_t(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) {
    if (out.error == 0) out.error = errno;
    return AVERROR(errno);
  }
  return at;
}

bool Muxer::Open(int fd, const char* formatName, std::string& reason) {
  output_.fd = fd;
  int ret = avformat_alloc_output_context2(&format_, nullptr, formatName, nullptr);
  if (ret < 0 || format_ == nullptr) {
    reason = std::string("the ") + formatName + " container is not available";
    return false;
  }
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferBytes));
  if (buffer != nullptr)
    io_ = avio_alloc_context(buffer, IoBufferBytes, 1, &output_, nullptr, WriteBytes, SeekTo);
  if (io_ == nullptr) {
    av_free(buffer);
    reason = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

std::string Muxer::FailureText(int ret) {
  if (output_.error != 0) {
    platform::ReplaceResult result;
    result.failure = platform::ReplaceResult::Failure::WriteFailed;
    result.error = output_.error;
    return platform::Describe(result);
  }
  return "the container could not be written: " + Reason(ret);
}

bool Muxer::Start(std::string& reason) {
  std::lock_guard lock(mutex_);
  const int ret = avformat_write_header(format_, nullptr);
  if (ret < 0) {
    reason = problem_ = FailureText(ret);
    return false;
  }
  started_ = true;
  return true;
}

bool Muxer::Write(AVPacket& packet) {
  std::lock_guard lock(mutex_);
  if (!problem_.empty() || !started_) {
    av_packet_unref(&packet);
    return false;
  }
  const int ret = av_interleaved_write_frame(format_, &packet);
  if (ret < 0) {
    problem_ = FailureText(ret);
    return false;
  }
  return true;
}

bool Muxer::Finish(std::string& reason) {
  std::lock_guard lock(mutex_);
  if (problem_.empty()) {
    trailerRun_ = true;
    int ret = av_write_trailer(format_);
    if (ret >= 0) {
      avio_flush(io_);
      ret = io_->error;
    }
    if (ret < 0 || output_.error != 0) problem_ = FailureText(ret);
  }
  reason = problem_;
  return problem_.empty();
}

std::string Muxer::Problem() {
  std::lock_guard lock(mutex_);
  return problem_;
}

} // namespace vodu::media
