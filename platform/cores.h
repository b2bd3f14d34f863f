// The processors this process may run on: the affinity mask's count, which a
// pinned run (taskset, a container's cpuset) makes smaller than the machine's.
#pragma once

namespace platform {

// At least 1.
int usableCores();

} // namespace platform
