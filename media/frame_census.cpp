#include "media/frame_census.h"

#include <algorithm>
#include <optional>

#include "media/av_support.h"

namespace vodu::media {

FrameRange PartRange(std::int64_t frames, int part, int parts) {
  if (parts < 1 || part < 0 || part >= parts || frames < 0) return {};
  // frames * part fits: a film of 2^40 frames would be 1,400 years long at 25 a second.
  const std::int64_t first = frames * part / parts;
  const std::int64_t end = frames * (part + 1) / parts;
  return {first, end - first};
}

bool TakeCensus(FootageReader& reader, FrameCensus& census, std::string& reason) {
  census = FrameCensus{};
  census.timeBase = reader.Info().timeBase;
  bool untimed = false;
  // Footage cut anywhere but at a keyframe (a broadcast recorded from mid-stream, a clip cut
  // without decoding) begins with frames that refer to pictures it does not hold: those decoded
  // before its first keyframe, and those shown before it (an open GOP's leading frames). The
  // decoders drop them, and so does the count. Footage with no keyframe marked keeps them all.
  std::vector<FrameTiming> lead; // before the first keyframe, in decode order
  std::optional<std::int64_t> firstKey;
  const Failure read = reader.ScanVideoPackets([&](const AVPacket& packet) {
    if (packet.flags & AV_PKT_FLAG_DISCARD) return;
    if (packet.pts == AV_NOPTS_VALUE) {
      untimed = true;
      return;
    }
    const FrameTiming timing{packet.pts, packet.duration > 0 ? packet.duration : 0};
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    if (!firstKey && !key) {
      lead.push_back(timing);
      return;
    }
    if (!firstKey) firstKey = packet.pts;
    if (packet.pts < *firstKey) return;
    census.frames.push_back(timing);
    if (key) {
      census.seekAt.push_back(packet.dts != AV_NOPTS_VALUE ? std::min(packet.pts, packet.dts)
                                                           : packet.pts);
      census.keyTime.push_back(packet.pts);
    }
  });
  if (!firstKey) census.frames = std::move(lead);
  if (!read.Ok()) {
    reason = "reading stopped: " + Describe(read);
    return false;
  }
  if (untimed) {
    reason = "its frames carry no times, so it cannot be cut into exact parts";
    return false;
  }
  std::sort(census.frames.begin(), census.frames.end(),
            [](const FrameTiming& a, const FrameTiming& b) { return a.time < b.time; });
  const auto same = std::adjacent_find(
      census.frames.begin(), census.frames.end(),
      [](const FrameTiming& a, const FrameTiming& b) { return a.time == b.time; });
  if (same != census.frames.end()) {
    reason = "two of its frames share the time " +
             TimeText(double(same->time) * census.timeBase.Value()) +
             ", so it cannot be cut into exact parts";
    return false;
  }
  return true;
}

const std::int64_t* SeekTimeFor(const FrameCensus& census, std::int64_t first) {
  if (first <= 0 || first >= std::int64_t(census.frames.size())) return nullptr;
  const std::int64_t shown = census.frames[std::size_t(first)].time;
  const std::int64_t* best = nullptr;
  for (std::size_t k = 0; k < census.keyTime.size(); ++k)
    if (census.keyTime[k] <= shown) best = &census.seekAt[k];
  return best;
}

} // namespace vodu::media
