// A container written through an open file descriptor: a custom AVIOContext whose write and
// seek callbacks work on the descriptor, so muxers that seek back (mp4's moov at the end, the
// sizes of mkv's clusters) work on a temporary file that is renamed only once complete.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/av_support.h"

namespace vodu::media {

class Muxer {
public:
  Muxer() = default;
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Readies the container formatName ("mp4", "matroska", "mov", "webm", "gif") on fd, which
  // stays open and belongs to the caller.
  Failure Open(int fd, const char* formatName);

  AVFormatContext* Format() { return format_.get(); }

  // Writes the header once every stream is added.
  Failure Start();

  // Interleaves and writes packet, whose times are in its stream's time base; the packet is
  // taken (left blank). Safe from several threads: audio arrives from the reading thread, video
  // from the encoding one. The first failure sticks and is returned from every later call.
  bool Write(AVPacket& packet);

  // Flushes what is interleaved and writes the trailer.
  Failure Finish();

  // The failure that stopped writing, Ok while none.
  Failure Problem();

private:
  struct Output {
    int fd = -1;
    int error = 0; // the first errno a write or seek met
  };
  static int WriteBytes(void* opaque, std::uint8_t* data, int size);
  static std::int64_t SeekTo(void* opaque, std::int64_t offset, int whence);
  // The system's reason when a write or seek failed, else the libraries' ret.
  Failure Failed(int ret) const;

  std::mutex mutex_;
  Output output_;
  IoPtr io_; // outlives format_, which writes through it
  OutputPtr format_;
  bool started_ = false;
  bool trailerRun_ = false;
  Failure problem_;
};

} // namespace vodu::media
