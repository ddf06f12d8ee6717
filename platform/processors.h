// How many processors this process may run on.
#pragma once

namespace vodu::platform {

// The processors in this process's affinity mask (a Slurm step, taskset or a container's cpuset
// gives fewer than the machine has; the codec libraries count the same way), or the online
// processors where the mask cannot be read. At least 1.
int UsableProcessors();

} // namespace vodu::platform
