#include "media/amr_frames.h"

#include <algorithm>

#include "media/av_support.h"

namespace vodu::media {
namespace {

// Frame bytes by frame type, header included: the eight speech modes, the comfort-noise frame
// (SID), the reserved types and NO_DATA, which are the header alone.
constexpr std::uint8_t NarrowBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr std::uint8_t WideBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};

constexpr AVRational FramePeriod{1, 50}; // seconds: 20 ms a frame

} // namespace

int AmrFrameBytes(std::uint8_t header, bool wide) {
  const int type = (header >> 3) & 0x0F;
  return wide ? WideBytes[type] : NarrowBytes[type];
}

bool SplitAmrPacket(AVCodecID codec, const AVPacket& packet, AVRational timeBase,
                    const std::function<void(const AVPacket&)>& decode) {
  const bool amr = codec == AV_CODEC_ID_AMR_NB || codec == AV_CODEC_ID_AMR_WB;
  if (!amr || packet.size <= 0 ||
      AmrFrameBytes(packet.data[0], codec == AV_CODEC_ID_AMR_WB) >= packet.size) {
    decode(packet);
    return true;
  }
  PacketPtr piece(av_packet_alloc());
  int offset = 0;
  for (std::int64_t k = 0; offset < packet.size; ++k) {
    const int bytes = std::min(AmrFrameBytes(packet.data[offset], codec == AV_CODEC_ID_AMR_WB),
                               packet.size - offset);
    // A reference to packet's buffer (or a copy, when it has none), narrowed to the frame.
    if (!piece || av_packet_ref(piece.get(), &packet) < 0) return false;
    piece->data += offset;
    piece->size = bytes;
    const std::int64_t shift = av_rescale_q(k, FramePeriod, timeBase);
    if (piece->pts != AV_NOPTS_VALUE) piece->pts += shift;
    if (piece->dts != AV_NOPTS_VALUE) piece->dts += shift;
    piece->duration = av_rescale_q(k + 1, FramePeriod, timeBase) - shift;
    decode(*piece);
    av_packet_unref(piece.get());
    offset += bytes;
  }
  return true;
}

} // namespace vodu::media
