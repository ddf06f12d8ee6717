#include "media/range_reader.h"

#include <cstdint>
#include <vector>

namespace vodu::media {

ReadStep RangeReader::Fail(std::string problem) {
  problem_ = std::move(problem);
  return ReadStep::Failed;
}

ReadStep RangeReader::Next(FootageFrame& frame, const WarningFn& warn) {
  if (next_ >= range_.count) return ReadStep::End;
  if (range_.first + range_.count > std::int64_t(census_.frames.size()))
    return Fail("it has " + std::to_string(census_.frames.size()) +
                " frames, fewer than the part needs");
  if (!started_) {
    started_ = true;
    if (range_.first > 0) reader_.SkipBefore(census_.frames[std::size_t(range_.first)].time);
    if (const std::int64_t* at = SeekTimeFor(census_, range_.first); at != nullptr) {
      if (const Failure sought = reader_.Seek(*at); !sought.Ok())
        return Fail("it cannot be read from a point within: " + Describe(sought));
    }
  }
  // Damage told while the frames before the range are decoded (an open GOP's lead-in, which
  // refers to frames never read) is no damage of the range's: it is told only with a frame kept.
  std::vector<std::string> told;
  const WarningFn hold = [&told](const std::string& text) { told.push_back(text); };
  const auto tell = [&] {
    for (const std::string& text : told)
      warn(text);
    told.clear();
  };
  for (;;) {
    const ReadStep step = reader_.Next(frame, hold);
    const std::int64_t index = range_.first + next_;
    const FrameTiming& wanted = census_.frames[std::size_t(index)];
    const std::string where = "frame " + std::to_string(index) + " (at " +
                              TimeText(double(wanted.time) * census_.timeBase.Value()) + ")";
    if (step != ReadStep::Frame) tell();
    if (step == ReadStep::Failed) return Fail(Describe(reader_.Problem()));
    if (step == ReadStep::End) return Fail("the footage ended before " + where);
    if (frame.time < wanted.time && next_ == 0 && range_.first > 0) {
      told.clear(); // before the range, or an open GOP's lead-in
      continue;
    }
    if (frame.time < wanted.time) {
      // A frame the count left out (one it took for undecodable at the start) decodes after
      // all: a whole run keeps it.
      tell();
      return Fail("a frame at " + TimeText(double(frame.time) * census_.timeBase.Value()) +
                  " decodes that was not counted, so the part cannot hold exactly its frames");
    }
    if (frame.time > wanted.time) {
      // The demuxer landed past the keyframe asked for (a container with a coarse index): the
      // frames before the range are decoded from the very start instead, once.
      if (next_ == 0 && !fromStart_) {
        fromStart_ = true;
        const std::int64_t start =
            census_.seekAt.empty() ? census_.frames.front().time : census_.seekAt.front();
        if (const Failure sought = reader_.Seek(start); !sought.Ok())
          return Fail("it cannot be read from a point within: " + Describe(sought));
        told.clear();
        continue;
      }
      tell();
      return Fail(where + " could not be decoded, so the part cannot hold exactly its frames");
    }
    tell();
    frame.index = index;
    ++next_;
    return ReadStep::Frame;
  }
}

} // namespace vodu::media
