/*
 * Makes an animated GIF in two passes over the same opaque pictures. In the first, PaletteMaker
 * runs each picture through a palettegen graph, whose one output, at the end, is the palette as a
 * small image. In the second, GifWriter gives that palette to a paletteuse graph, pulls the
 * indexed frames out of its sink and passes them through the gif encoder to a Muxer. Both passes
 * build their filters with Graph and feed them with Push, times counted in GifTicksPerSecond. Each
 * class is used in the order Open, then pictures, then Finish once, as Finish closes the graph's
 * input.
 */
#include "media/gif_writer.h"

#include <algorithm>
#include <cstring>

#include "media/av_support.h"
#include "media/muxer.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace vodu::media {
namespace {

// A filter graph from description with the named sources (each a BGRA buffer of its size)
// feeding it and one sink at its end.
struct Graph {
  // Owns the filters too: sources and sink below are borrowed pointers into it and die with it.
  GraphPtr graph{avfilter_graph_alloc()};
  AVFilterContext* sources[2] = {nullptr, nullptr};
  AVFilterContext* sink = nullptr;

  struct Source {
    const char* name;
    int width;
    int height;
  };

  // Creates the sources and the sink by hand, then lets the parser join them to the description's
  // open pads by label: a source named "in" feeds [in], and [out] feeds the sink. At most two
  // inputs, the size of sources.
  Failure Build(const Source* inputs, int count, const char* description) {
    using Step = Failure::Step;
    if (!graph) return Failure::Of(Step::OutOfMemory);
    graph->nb_threads = 1; // frames come one at a time from the encoding thread
    AVFilterInOut* outputs = nullptr;
    // Counting down because each link is put at the head of the list, which so ends up in the
    // order of inputs.
    for (int k = count - 1; k >= 0; --k) {
      // Room to spare: with all four numbers at their longest, 11 characters, the text is 78
      // characters long.
      char args[160];
      std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d",
                    inputs[k].width, inputs[k].height, int(AV_PIX_FMT_BGRA), GifTicksPerSecond);
      if (avfilter_graph_create_filter(&sources[k], avfilter_get_by_name("buffer"), inputs[k].name,
                                       args, nullptr, graph.get()) < 0) {
        avfilter_inout_free(&outputs);
        return Failure::Of(Step::FiltersMissing);
      }
      AVFilterInOut* link = avfilter_inout_alloc();
      if (link == nullptr) {
        avfilter_inout_free(&outputs);
        return Failure::Of(Step::OutOfMemory);
      }
      link->name = av_strdup(inputs[k].name);
      link->filter_ctx = sources[k];
      link->pad_idx = 0;
      link->next = outputs;
      outputs = link;
    }
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph.get()) < 0) {
      avfilter_inout_free(&outputs);
      return Failure::Of(Step::FiltersMissing);
    }
    // The names are seen from outside the description: outputs lists the sources' open ends, in
    // the sink's.
    AVFilterInOut* in = avfilter_inout_alloc();
    if (in == nullptr) {
      avfilter_inout_free(&outputs);
      return Failure::Of(Step::OutOfMemory);
    }
    in->name = av_strdup("out");
    in->filter_ctx = sink;
    in->pad_idx = 0;
    in->next = nullptr;
    int ret = avfilter_graph_parse_ptr(graph.get(), description, &in, &outputs, nullptr);
    // The parser leaves in both lists whatever it did not link, so they are freed before ret is
    // looked at, on success and failure alike.
    avfilter_inout_free(&in);
    avfilter_inout_free(&outputs);
    if (ret >= 0) ret = avfilter_graph_config(graph.get(), nullptr);
    if (ret < 0) return Failure::Library(Step::FiltersCannotStart, ret);
    return {};
  }
};

// Hands a mosaic to a buffer source; the source copies the pixels, as the image is not
// reference-counted.
bool Push(AVFilterContext* source, const platform::Image& image, std::int64_t time) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = image.Width();
  frame->height = image.Height();
  // AVFrame has no const pixels; the cast is only to lend them, as the source reads them for its
  // copy.
  frame->data[0] = const_cast<std::uint8_t*>(image.Pixels());
  frame->linesize[0] = int(image.Pitch());
  frame->pts = time;
  // KEEP_REF leaves the frame ours to free here. With the pixels copied, the caller may paint over
  // image as soon as this returns.
  return av_buffersrc_add_frame_flags(source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

} // namespace

struct PaletteMaker::State {
  Graph graph;
  FramePtr none{av_frame_alloc()}; // what palettegen gives before the end: nothing
  // Lets Finish tell a movie without pictures from a palette that could not be made.
  bool added = false;
};

PaletteMaker::PaletteMaker(std::unique_ptr<State> state) : state_(std::move(state)) {}
PaletteMaker::~PaletteMaker() = default;

std::unique_ptr<PaletteMaker> PaletteMaker::Open(int width, int height, Failure& failure) {
  QuietLibraryLog();
  auto state = std::make_unique<State>();
  if (!state->none) {
    failure = Failure::Of(Failure::Step::OutOfMemory);
    return nullptr;
  }
  const Graph::Source in{"in", width, height};
  // Mosaics are opaque: all 256 entries go to colours, none to transparency.
  failure = state->graph.Build(&in, 1, "[in]palettegen=reserve_transparent=0[out]");
  if (!failure.Ok()) return nullptr;
  return std::unique_ptr<PaletteMaker>(new PaletteMaker(std::move(state)));
}

bool PaletteMaker::Add(const platform::Image& mosaic, std::int64_t time) {
  if (!Push(state_->graph.sources[0], mosaic, time)) return false;
  state_->added = true;
  // A frame handed to a source waits in the graph until an output is asked for: asking now
  // makes palettegen count its colours and free it at once, where otherwise every frame of
  // the movie would wait for the end. palettegen gives nothing before then (EAGAIN).
  const int ret = av_buffersink_get_frame(state_->graph.sink, state_->none.get());
  // EAGAIN is the usual answer here, not a failure: the picture is counted and palettegen wants
  // more.
  return ret >= 0 || ret == AVERROR(EAGAIN);
}

Failure PaletteMaker::Finish(platform::Image& palette) {
  if (!state_->added) return Failure::Of(Failure::Step::NoPaletteFrame);
  FramePtr frame(av_frame_alloc());
  // The null frame ends the input, and that is what makes palettegen give its palette when the
  // sink is asked next.
  if (!frame || av_buffersrc_add_frame_flags(state_->graph.sources[0], nullptr, 0) < 0 ||
      av_buffersink_get_frame(state_->graph.sink, frame.get()) < 0)
    return Failure::Of(Failure::Step::NoPalette);
  if (!palette.Create(frame->width, frame->height, 32))
    return Failure::Of(Failure::Step::OutOfMemory);
  // Row by row, since FFmpeg may pad its rows: a palette of 16 x 16 entries has 64 bytes of pixels
  // in a row, but linesize can be larger.
  for (int y = 0; y < frame->height; ++y)
    std::memcpy(palette.Row(y), frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                std::size_t(frame->width) * 4);
  return {};
}

struct GifWriter::State {
  Muxer muxer;
  Graph graph;
  CodecPtr encoder;
  AVStream* stream = nullptr;
  PacketPtr packet{av_packet_alloc()};
  FramePtr filtered{av_frame_alloc()};
  std::int64_t lastTime = 0;
  // The first failure of the graph or the encoder; the muxer keeps its own, and Problem looks at
  // both.
  Failure problem;

  bool Pull();
  bool Encode(const AVFrame* frame);
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifWriter::~GifWriter() = default;

std::unique_ptr<GifWriter> GifWriter::Open(int fd, int width, int height,
                                           const platform::Image& palette, Failure& failure) {
  using Step = Failure::Step;
  QuietLibraryLog();
  if (width > GifLargestSide || height > GifLargestSide) {
    failure = Failure::Of(Step::TooLarge, "gif");
    failure.width = width;
    failure.height = height;
    return nullptr;
  }
  auto state = std::make_unique<State>();
  if (!state->packet || !state->filtered) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  // The order fixes the indexes used from here on: sources[0] takes the mosaics, sources[1] the
  // palette.
  const Graph::Source inputs[2] = {{"in", width, height},
                                   {"palette", palette.Width(), palette.Height()}};
  if (failure = state->graph.Build(inputs, 2, "[in][palette]paletteuse[out]"); !failure.Ok())
    return nullptr;
  // The palette goes in once, then its input ends: paletteuse keeps using it.
  if (!Push(state->graph.sources[1], palette, 0) ||
      av_buffersrc_add_frame_flags(state->graph.sources[1], nullptr, 0) < 0) {
    failure = Failure::Of(Step::PaletteUnusable);
    return nullptr;
  }

  if (failure = state->muxer.Open(fd, "gif"); !failure.Ok()) return nullptr;
  const AVCodec* codec = avcodec_find_encoder_by_name("gif");
  if (codec == nullptr) {
    failure = Failure::Of(Step::EncoderMissing, "gif");
    return nullptr;
  }
  state->encoder.reset(avcodec_alloc_context3(codec));
  state->stream = avformat_new_stream(state->muxer.Format(), nullptr);
  if (!state->encoder || state->stream == nullptr) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  AVCodecContext& enc = *state->encoder;
  enc.width = width;
  enc.height = height;
  // paletteuse gives 8-bit indexes with their palette, which the encoder takes as they are.
  enc.pix_fmt = AV_PIX_FMT_PAL8;
  // The same tick as the graph's sources, so a filtered frame's time goes to the encoder
  // unchanged.
  enc.time_base = {1, GifTicksPerSecond};
  if (int ret = avcodec_open2(&enc, codec, nullptr); ret < 0) {
    failure = Failure::Library(Step::EncoderCannotStart, ret, "gif");
    return nullptr;
  }
  // Only after avcodec_open2, which may fill in fields of the context, and before the muxer
  // starts, as the header is written from these parameters.
  if (avcodec_parameters_from_context(state->stream->codecpar, &enc) < 0) {
    failure = Failure::Of(Step::OutOfMemory);
    return nullptr;
  }
  state->stream->time_base = enc.time_base;
  if (failure = state->muxer.Start(); !failure.Ok()) return nullptr;
  return std::unique_ptr<GifWriter>(new GifWriter(std::move(state)));
}

// Sends one frame, then writes out every packet the encoder has ready, which may be none. A null
// frame drains it: the loop then runs until AVERROR_EOF.
bool GifWriter::State::Encode(const AVFrame* frame) {
  if (int ret = avcodec_send_frame(encoder.get(), frame); ret < 0) {
    problem = Failure::Library(Failure::Step::GifEncode, ret);
    return false;
  }
  for (;;) {
    const int ret = avcodec_receive_packet(encoder.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      problem = Failure::Library(Failure::Step::GifEncode, ret);
      return false;
    }
    // The muxer may settle on another time base for the stream when it writes the header, so the
    // one asked for in Open is not relied on.
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // problem stays Ok here; the reason is asked of the muxer.
    if (!muxer.Write(*packet)) return false;
  }
}

// Encodes all the graph can give now. EAGAIN means it wants another mosaic, EOF that its input has
// ended and nothing is left.
bool GifWriter::State::Pull() {
  for (;;) {
    const int ret = av_buffersink_get_frame(graph.sink, filtered.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      problem = Failure::Library(Failure::Step::Filter, ret);
      return false;
    }
    const bool ok = Encode(filtered.get());
    // filtered is reused for the next frame, so its buffers are let go first, also when encoding
    // failed.
    av_frame_unref(filtered.get());
    if (!ok) return false;
  }
}

bool GifWriter::Write(const platform::Image& mosaic, std::int64_t time) {
  State& s = *state_;
  if (!s.problem.Ok()) return false;
  // Kept for Finish, which needs the last frame's start to work out how long it shows.
  s.lastTime = time;
  if (!Push(s.graph.sources[0], mosaic, time)) {
    s.problem = Failure::Of(Failure::Step::OutOfMemory);
    return false;
  }
  return s.Pull() && s.muxer.Problem().Ok();
}

Failure GifWriter::Finish(std::int64_t endTime) {
  State& s = *state_;
  if (s.problem.Ok()) {
    // Ending the mosaics' input lets the graph give up what it still holds; the encoder is drained
    // only after that, since it takes no frame once draining has begun.
    if (av_buffersrc_add_frame_flags(s.graph.sources[0], nullptr, 0) < 0)
      s.problem = Failure::Of(Failure::Step::FilterEnd);
    else if (s.Pull())
      s.Encode(nullptr);
  }
  if (!s.problem.Ok()) return s.problem;
  // The muxer times each frame by the next one's start; the last frame's delay is its option.
  av_opt_set_int(s.muxer.Format()->priv_data, "final_delay",
                 std::clamp<std::int64_t>(endTime - s.lastTime, 1, 65535), 0);
  // Must follow the option, which the gif muxer uses for the last frame it holds back. A frame
  // begun at tick 240 with endTime 250 gets a delay of 10; an endTime at or before 240 gives 1,
  // and 65535 is the most GIF's 16-bit delay can hold.
  return s.muxer.Finish();
}

Failure GifWriter::Problem() {
  return state_->problem.Ok() ? state_->muxer.Problem() : state_->problem;
}

} // namespace vodu::media
