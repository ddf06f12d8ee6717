// AMR sound packets that hold several frames, split into one frame each before they are
// decoded. A 3GP as older phones record it stores five 20 ms AMR-NB frames in each packet, and
// the AMR decoders of FFmpeg 5.1 (Debian 12's) decode only the first frame of a packet: four
// fifths of the sound would be lost. Later FFmpeg releases split such packets themselves, with
// their AMR parser, before they reach the decoder. Once the program is built only on such a
// release (a 3GP's sound decodes whole without this: amr-nb-h263.3gp of tests/data/footage
// keeps its 9.67 s), this file can go.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vodu::media {

// The bytes of the AMR frame whose first byte is header, header included: its frame type is
// bits 3 to 6 (the storage format of RFC 4867, as 3GP and .amr files hold it). AMR-NB when
// wide is false, AMR-WB otherwise. Always at least 1.
int AmrFrameBytes(std::uint8_t header, bool wide);

// Hands each frame of packet to decode as a packet of its own, sharing packet's data, timed
// 20 ms after the one before it in timeBase. A packet of any other codec, or of one frame,
// goes as it is. Bytes at the end too few for the frame their header announces go as a last
// piece, for the decoder to refuse. False only when memory for a piece runs out.
bool SplitAmrPacket(AVCodecID codec, const AVPacket& packet, AVRational timeBase,
                    const std::function<void(const AVPacket&)>& decode);

} // namespace vodu::media
