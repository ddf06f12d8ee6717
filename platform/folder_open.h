// Opening a folder that this process is about to write in, with the kernel's protected-symlinks
// rule applied whatever the system's setting (fs.protected_symlinks is 0 in many containers and
// chroots): another user cannot turn a write into a world-writable sticky folder such as /tmp
// into a write somewhere else by planting a link there.
#pragma once

#include <string>

namespace vodu::platform {

// Opens the folder at path (O_PATH, close-on-exec), resolving it one name at a time from the
// current directory or the root. Links on the way, and one at the end, are followed as the
// kernel follows them (40 at most), except that a link in a folder that is sticky and writable
// by others is followed only when it belongs to that folder's owner or to this process's
// effective user. Returns the descriptor, which the caller closes, or -1 with error set to an
// errno value (ENOENT, ENOTDIR, EACCES, ELOOP, ...) or UntrustedLink (platform/text.h).
int OpenFolder(const std::string& path, int& error);

} // namespace vodu::platform
