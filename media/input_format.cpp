#include "media/input_format.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/av_support.h"
#include "media/byte_source.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace vodu::media {

// Containers of video, raw video streams, animated and still images (the single-image pipe
// demuxers, never image2, which opens files by a numbered name), and sound alone (so that it is
// told as "no video stream" rather than as an unknown format). None of them opens a file or
// an address of its own: mov's external data references stay off, as FFmpeg leaves them.
const char* const ReadableFormats =
    "mov,matroska,avi,asf,flv,mpegts,mpeg,mxf,nut,ogg,rm,dv,ivf,obu,gxf,wtv,nuv,bink,smk,"
    "h261,h263,h264,hevc,m4v,mpegvideo,mjpeg,mpjpeg,vc1,dirac,dnxhd,cavsvideo,av1,yuv4mpegpipe,"
    "flic,gif,apng,gif_pipe,png_pipe,jpeg_pipe,webp_pipe,bmp_pipe,tiff_pipe,qoi_pipe,ppm_pipe,"
    "pgm_pipe,pbm_pipe,pam_pipe,j2k_pipe,jpegls_pipe,jpegxl_pipe,psd_pipe,sgi_pipe,exr_pipe,"
    "dpx_pipe,pcx_pipe,sunrast_pipe,xwd_pipe,"
    "aac,ac3,eac3,aiff,amr,amrnb,amrwb,caf,flac,mp3,wav,w64,wv,tta,dts,mpc,mpc8,ape,au,voc";

namespace {

// The demuxers known to open further files or addresses, and what the input then is.
struct Referrer {
  const char* format;
  const char* what;
};
constexpr Referrer Referrers[] = {
    {"concat", "a concat list"},     {"hls", "an HLS playlist"},
    {"dash", "a DASH manifest"},     {"sdp", "an SDP session description"},
    {"rtp", "an RTP session"},       {"rtsp", "an RTSP session"},
    {"sap", "a SAP announcement"},   {"imf", "an IMF composition"},
    {"vobsub", "a VobSub index"},    {"mlv", "a Magic Lantern video in parts"},
    {"image2", "an image sequence"},
};

// As FFmpeg probes: from 2 KiB of the start, doubling up to 1 MiB, until a demuxer is sure
// enough (or, at the last size, any demuxer at all).
constexpr int FirstProbeBytes = 2048;
constexpr int LastProbeBytes = 1 << 20;

bool Readable(const AVInputFormat& format) {
  return av_match_list(format.name, ReadableFormats, ',') > 0;
}

const AVInputFormat* Probe(const std::vector<std::uint8_t>& bytes, int size, const char* name,
                           bool last) {
  AVProbeData probe{};
  probe.filename = name != nullptr ? name : "";
  probe.buf = const_cast<std::uint8_t*>(bytes.data());
  probe.buf_size = size;
  int score = last ? 0 : AVPROBE_SCORE_RETRY;
  return av_probe_input_format2(&probe, 1, &score);
}

} // namespace

FormatChoice ChooseInputFormat(const ByteSource& source, const std::string& name) {
  std::vector<std::uint8_t> bytes(LastProbeBytes + AVPROBE_PADDING_SIZE);
  const AVInputFormat* format = nullptr;
  int size = 0;
  for (int want = FirstProbeBytes; format == nullptr; want *= 2) {
    const int n = source.Peek(0, bytes.data(), want);
    if (n < 0) return {nullptr, Failure::Library(Failure::Step::Demux, n)};
    size = n;
    const bool last = n < want || want >= LastProbeBytes;
    // The probe reads the padding past the bytes: it must be zero.
    std::memset(bytes.data() + n, 0, AVPROBE_PADDING_SIZE);
    format = Probe(bytes, n, name.c_str(), last);
    if (last) break;
  }
  // image2 is chosen for its name alone (a pattern, or an image's extension): the bytes decide.
  if (format != nullptr && std::strcmp(format->name, "image2") == 0)
    format = Probe(bytes, size, nullptr, true);
  if (format == nullptr) {
    FormatChoice unknown{nullptr, Failure::Of(Failure::Step::Demux)};
    unknown.failure.error = AVERROR_INVALIDDATA;
    return unknown;
  }
  if (Readable(*format)) return {format, {}};
  for (const Referrer& referrer : Referrers)
    if (av_match_list(format->name, referrer.format, ',') > 0)
      return {nullptr, Failure::Of(Failure::Step::RefersElsewhere, referrer.what)};
  return {nullptr, Failure::Of(Failure::Step::FormatNotRead,
                               format->long_name != nullptr ? format->long_name : format->name)};
}

} // namespace vodu::media
