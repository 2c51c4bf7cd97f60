// Cores on Linux: the process's affinity mask, which taskset, cgroups' cpusets
// and container runtimes narrow, unlike the count of CPUs online.
#include "os/cores.h"

#include <sched.h>
#include <unistd.h>

namespace tidy {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return std::size_t(n);
  }
  // A mask wider than cpu_set_t (more than 1024 CPUs) fails with EINVAL: then
  // the CPUs online, which are many anyway.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? std::size_t(online) : 1;
}

}  // namespace tidy
