/*
 * Asks the scheduler first, then the system's online count, and settles on 1 when both fail.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

namespace vodu::platform {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's own mask.
  long count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (count < 1) count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : int(count);
}

} // namespace vodu::platform
