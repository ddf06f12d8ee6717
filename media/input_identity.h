// What tells one input file from another without reading it whole, so that parts made of
// different footage are not joined: its size and a SHA-256 of its first and last MiB. Its
// modification time is left out on purpose: the copies GNU parallel's --transferfile and
// similar tools make on other machines do not keep it.
#pragma once

#include <string>

namespace vodu::media {

// Sets identity to a text such as "1234567 bytes, sha256 of its ends 3f2a...". False with the
// system's reason when the file cannot be read, or "not a regular file".
bool IdentifyInput(const std::string& path, std::string& identity, std::string& reason);

} // namespace vodu::media
