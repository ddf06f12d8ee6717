// Rows that need permission bits to bite: root ignores them, and the tests run as root in CI,
// so such a row runs in a child process that drops to an ordinary user first.
#pragma once

#include <string>
#include <sys/types.h>

namespace vodu::testing {

inline constexpr uid_t UnprivilegedUser = 65534; // nobody; also its group
inline constexpr int CannotDropRights = 125;     // the exit status of a child that could not

// For a child process only: as root, leaves every group and becomes UnprivilegedUser; as
// anyone else, changes nothing. False when root's rights could not be dropped.
bool DropRootRights();

// As root, gives path and everything under it to UnprivilegedUser, so that a child that
// dropped root's rights can work in it; as anyone else, does nothing. False on a failure.
bool GiveToUnprivilegedUser(const std::string& path);

} // namespace vodu::testing
