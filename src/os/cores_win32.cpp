// Cores on Windows: the processors of the process's affinity mask, within its
// processor group.
#include "os/cores.h"

#include <windows.h>

namespace tidy {

std::size_t usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  return 1;
}

}  // namespace tidy
