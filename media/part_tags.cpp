/*
 * Turns a part's description into text tags for its container and reads such tags back, refusing
 * what does not hold together. The writing side packs the frame times into runs, so a long part at
 * a steady rate needs only a short text. The reading side first checks that the tags are there,
 * then their numbers and the frame count, and only then unpacks the runs. The small readers share
 * one cursor convention: each moves the text pointer past what it took, so a chain of them joined
 * by && parses a whole tag and stops at the first mismatch.
 */
#include "media/part_tags.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "media/av_support.h"

namespace vodu::media {
namespace {

constexpr const char* PartTag = "VODU_PART";     // "I/N"
constexpr const char* FramesTag = "VODU_FRAMES"; // "first count inputFrames"
constexpr const char* TimeBaseTag = "VODU_TIME_BASE";
constexpr const char* RateTag = "VODU_FRAME_RATE";
constexpr const char* TimesTag = "VODU_TIMES";
constexpr const char* InputTag = "VODU_INPUT";
constexpr const char* SettingsTag = "VODU_SETTINGS";

// The frames' times as runs: the first frame's time, then "n,step,duration" for each run of n
// frames that each follow the one before by step ticks and last duration ticks (the first
// frame's step counts as 0). A steady rate makes two runs whatever the length.
std::string TimesText(const std::vector<FrameTiming>& frames) {
  // No frames give a bare "0", which ReadTimes accepts for a count of 0.
  if (frames.empty()) return "0";
  std::string text = std::to_string(frames.front().time);
  std::int64_t run = 0, step = 0, duration = 0;
  auto flush = [&] {
    if (run == 0) return;
    // Three 64-bit numbers take at most 20 characters each, so with separators and the ending zero
    // a token needs 64 at most.
    char token[80];
    std::snprintf(token, sizeof token, " %" PRId64 ",%" PRId64 ",%" PRId64, run, step, duration);
    text += token;
  };
  // Times 0, 1, 2 with duration 1 become "0 1,0,1 2,1,1": the first frame's step of 0 differs from
  // the next one's 1, which closes its run.
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::int64_t s = k == 0 ? 0 : frames[k].time - frames[k - 1].time;
    if (run > 0 && s == step && frames[k].duration == duration) {
      ++run;
      continue;
    }
    flush();
    run = 1;
    step = s;
    duration = frames[k].duration;
  }
  // The last run is still open when the loop ends.
  flush();
  return text;
}

// Reads a whole number at text, moving text past it; false when there is none or it overflows.
bool ReadNumber(const char*& text, std::int64_t& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this number's.
  errno = 0;
  value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  text = end;
  return true;
}

bool Expect(const char*& text, char c) {
  if (*text != c) return false;
  ++text;
  return true;
}

constexpr std::int64_t MostFrames = std::int64_t(1) << 32; // in one part

bool ReadTimes(const char* text, std::int64_t count, std::vector<FrameTiming>& frames) {
  frames.clear();
  std::int64_t time = 0;
  if (count < 0 || count > MostFrames || !ReadNumber(text, time)) return false;
  frames.reserve(std::size_t(count));
  while (*text == ' ') {
    ++text;
    std::int64_t run = 0, step = 0, duration = 0;
    if (!ReadNumber(text, run) || !Expect(text, ',') || !ReadNumber(text, step) ||
        !Expect(text, ',') || !ReadNumber(text, duration))
      return false;
    // Checked before the run is unpacked, so a huge run length cannot grow the list past count.
    if (run < 1 || run > count - std::int64_t(frames.size()) || duration < 0) return false;
    for (std::int64_t k = 0; k < run; ++k) {
      // The first frame takes the leading time as it is and its step is ignored; each later one
      // must come strictly after the one before.
      if (!frames.empty()) {
        if (step <= 0 || time > INT64_MAX - step) return false;
        time += step;
      }
      frames.push_back({time, duration});
    }
  }
  return *text == '\0' && std::int64_t(frames.size()) == count;
}

bool ReadRational(const char* text, Rational& value) {
  std::int64_t num = 0, den = 0;
  if (!ReadNumber(text, num) || !Expect(text, '/') || !ReadNumber(text, den) || *text != '\0')
    return false;
  // Both must fit an int for the casts below. A numerator of 0 passes here, so a caller that
  // cannot take it checks for itself.
  if (num < 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) return false;
  value = {int(num), int(den)};
  return true;
}

} // namespace

std::vector<std::pair<std::string, std::string>> PartTagList(const PartTags& tags) {
  auto text = [](const char* format, auto... values) {
    char made[96];
    std::snprintf(made, sizeof made, format, values...);
    return std::string(made);
  };
  return {
      {PartTag, text("%d/%d", tags.part, tags.parts)},
      {FramesTag,
       text("%" PRId64 " %zu %" PRId64, tags.firstFrame, tags.frames.size(), tags.inputFrames)},
      {TimeBaseTag, text("%d/%d", tags.timeBase.num, tags.timeBase.den)},
      {RateTag, text("%d/%d", tags.frameRate.num, tags.frameRate.den)},
      {TimesTag, TimesText(tags.frames)},
      {InputTag, tags.input},
      {SettingsTag, tags.settings},
  };
}

bool ReadPartTags(const AVDictionary* metadata, PartTags& tags, std::string& reason,
                  std::int64_t mostFrames) {
  auto value = [&](const char* name) -> const char* {
    const AVDictionaryEntry* entry = av_dict_get(metadata, name, nullptr, AV_DICT_MATCH_CASE);
    return entry != nullptr ? entry->value : nullptr;
  };
  const char* part = value(PartTag);
  if (part == nullptr) {
    reason = "not a part made by vodu-convert --part";
    return false;
  }
  const char* names[] = {FramesTag, TimeBaseTag, RateTag,        TimesTag,
                         InputTag,  SettingsTag, ReorderDelayTag};
  // Past this loop value() is not null for these names, which the parsing below relies on.
  for (const char* name : names)
    if (value(name) == nullptr) {
      reason = std::string("a part whose tag ") + name + " is missing";
      return false;
    }
  std::int64_t index = 0, parts = 0, first = 0, count = 0, inputFrames = 0, delay = 0;
  const char* text = part;
  bool ok = ReadNumber(text, index) && Expect(text, '/') && ReadNumber(text, parts) &&
            *text == '\0' && parts >= 1 && parts <= INT32_MAX && index >= 0 && index < parts;
  text = value(FramesTag);
  // The range must lie within the input: with 100 input frames and a count of 40, first may be 60
  // at most. Testing count <= inputFrames first keeps the subtraction from going negative.
  ok = ok && ReadNumber(text, first) && Expect(text, ' ') && ReadNumber(text, count) &&
       Expect(text, ' ') && ReadNumber(text, inputFrames) && *text == '\0' && first >= 0 &&
       count >= 0 && inputFrames >= 0 && count <= inputFrames && first <= inputFrames - count;
  text = value(ReorderDelayTag);
  ok = ok && ReadNumber(text, delay) && *text == '\0' && delay >= 0 && delay <= 64;
  // Needs a count already parsed, and must come before ReadTimes, which reserves room for count
  // frames.
  if (ok && count > mostFrames) {
    reason = "cut short: it holds " + std::to_string(mostFrames) + " of its " +
             std::to_string(count) + " frames";
    return false;
  }
  // These write straight into tags, so after a false return it may be partly filled.
  ok = ok && ReadRational(value(TimeBaseTag), tags.timeBase) && tags.timeBase.num > 0 &&
       ReadRational(value(RateTag), tags.frameRate) &&
       ReadTimes(value(TimesTag), count, tags.frames);
  if (!ok) {
    reason = "a part whose tags do not read";
    return false;
  }
  tags.part = int(index);
  tags.parts = int(parts);
  tags.firstFrame = first;
  tags.inputFrames = inputFrames;
  tags.reorderDelay = int(delay);
  tags.input = value(InputTag);
  tags.settings = value(SettingsTag);
  return true;
}

} // namespace vodu::media
