// Cores where POSIX alone is at hand: the CPUs online, which every system
// that matters reports through sysconf though POSIX does not name it.
#include "os/cores.h"

#include <unistd.h>

namespace tidy {

std::size_t usable_cores() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? std::size_t(online) : 1;
}

}  // namespace tidy
