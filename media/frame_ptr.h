// An owned AVFrame, nameable without FFmpeg's headers: the converter holds the encoder's frames
// between the thread that packs them and the one that encodes them.
#pragma once

#include <memory>

struct AVFrame;

namespace vodu::media {

struct FreeFrame {
  void operator()(AVFrame* frame) const; // av_frame_free
};

using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;

} // namespace vodu::media
