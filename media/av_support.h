// What the footage reader and writers share over FFmpeg: owning pointers, error texts and the
// library's log turned into text the caller can attach to a reason.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "media/failure.h"
#include "media/frame_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vodu::media {

struct FreePacket {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeCodec {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeScaler {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FreeResampler {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FreeFifo {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct FreeGraph {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct FreeOutput {
  void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct FreeInput {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// An AVIOContext with the buffer it holds, which may no longer be the one it was given.
struct FreeIo {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FreeBufferPool {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;
using ScalerPtr = std::unique_ptr<SwsContext, FreeScaler>;
using ResamplerPtr = std::unique_ptr<SwrContext, FreeResampler>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FreeFifo>;
using GraphPtr = std::unique_ptr<AVFilterGraph, FreeGraph>;
using OutputPtr = std::unique_ptr<AVFormatContext, FreeOutput>; // a muxer's context
using InputPtr = std::unique_ptr<AVFormatContext, FreeInput>;   // an opened demuxer's
using IoPtr = std::unique_ptr<AVIOContext, FreeIo>;
// The pool goes once its last buffer is returned, so frames taken from it may outlive it.
using BufferPoolPtr = std::unique_ptr<AVBufferPool, FreeBufferPool>;

// av_strerror's text for an AVERROR code, such as "Invalid data found when processing input".
std::string ErrorText(int error);

// Routes the libraries' log away from the terminal (once per process): their messages would
// garble the progress bar. The last error-level message of the calling thread is kept instead.
void QuietLibraryLog();

// The last error-level message the libraries logged on this thread ("moov atom not found"),
// without its trailing newline; empty when none. Cleared by the call.
std::string TakeLibraryMessage();

// Gathers the error messages the libraries log for one codec context, from whichever thread
// logs them: a decoder's frame threads log through copies of its context, and the copies keep
// the context's opaque pointer, which Attach points here. No other context of the process may
// use opaque.
class LogTap {
public:
  void Attach(AVCodecContext& context) { context.opaque = this; }
  void Add(const std::string& message);
  // The first message since the last call (with a count of the others), empty when none.
  std::string Take();

private:
  std::mutex mutex_;
  std::string first_;
  int others_ = 0;
};

// ErrorText(error), followed by the library's own message in parentheses when it has one.
std::string Reason(int error);

} // namespace vodu::media
