// Joining the parts of a movie, made one by one by vodu-convert --part on this machine or on
// many, into one movie without encoding its video again. The parts' packets are copied in order
// and given the times a whole run gives its frames (each part carries them exactly in its tags;
// its own container's times start again at the encoder's delay in every part), so the joined
// movie has a whole run's frame count and frame times. The sound comes from the input once, for
// the whole movie, never part by part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/movie_notes.h"

namespace vodu::media {

struct JoinFailure {
  std::string file;   // the part, input or output at fault ("part 3 of 4" for a missing part)
  std::string reason; // "not a part made by vodu-convert --part", "cut short: ..."
};

// Where the joined movie goes: the file, its container ("mp4", "matroska", ...) and the
// encoder of its sound where the container does not take the input's codec ("aac", "libopus").
struct JoinTarget {
  std::string path;
  const char* container = "mp4";
  const char* audioCodec = "aac";
  // A stopped run's parts, given in order: the frames they hold from the first on, up to the
  // first part not started or not finished, are joined (a shorter movie, as a stopped run in one
  // stream leaves).
  bool beginningOnly = false;
  std::int64_t* framesJoined = nullptr; // when set, receives the frames the movie holds
  MovieNotes* notes = nullptr;          // when set, receives what a whole run tells besides
};

// Whether the file at path is a part made by vodu-convert --part (its tags read back).
bool IsMoviePart(const std::string& path);

// Joins parts, given in any order (each says which it is), into output (a container that takes
// the parts' video), with the audio of soundFrom copied, or encoded once where the container
// does not take its codec. Parts that do not fit together are refused before
// anything is written: one missing or given twice, parts of another input than soundFrom, of
// other settings or sizes, one cut short. Output is written through a temporary file renamed
// over it only once complete. True on success; otherwise failure says why.
bool JoinParts(const std::vector<std::string>& parts, const std::string& soundFrom,
               const JoinTarget& output, JoinFailure& failure);

} // namespace vodu::media
