// What a part of a movie carries, in its container's tags, for the join to check that the
// parts fit together and to give the joined movie a whole run's frame times: which part of how
// many it is, the input it was made of, the settings, its frames' indexes and their exact
// times and durations in the input's time base (the part's own container keeps times to the
// millisecond only), and the encoder's reorder delay.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/footage_reader.h"
#include "media/frame_census.h"

struct AVDictionary;

namespace vodu::media {

// The tag FootageWriter fills with the encoder's reorder delay when it writes a part.
inline constexpr const char* ReorderDelayTag = "VODU_REORDER_DELAY";

struct PartTags {
  int part = 0; // from 0
  int parts = 1;
  std::int64_t inputFrames = 0; // of the whole input
  std::int64_t firstFrame = 0;  // index of the part's first frame in the input
  std::vector<FrameTiming> frames;
  Rational timeBase{1, 25};  // seconds per tick of the frames' times
  Rational frameRate{25, 1}; // the input's nominal rate
  std::string input;         // IdentifyInput's text for the input
  std::string settings;      // what decides the pictures (bricks, codec, quality), as text
  int reorderDelay = 0;      // frames the encoder's decode order runs ahead of its presentation
};

// The tags, but the reorder delay, as (name, value) pairs for the container.
std::vector<std::pair<std::string, std::string>> PartTagList(const PartTags& tags);

// Reads the tags back from a container's metadata. False with reason when one is missing or
// does not read ("not a part made by vodu-convert --part"), or when they list more frames than
// mostFrames, the frames the part holds ("cut short: it holds 49 of its 100 frames"): the times
// of more frames than a file holds are never made, however few bytes the tags take.
bool ReadPartTags(const AVDictionary* metadata, PartTags& tags, std::string& reason,
                  std::int64_t mostFrames);

} // namespace vodu::media
