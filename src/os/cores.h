// How many cores this process may run on: the CPUs its affinity allows where the
// system tells, else the CPUs online.
#pragma once

#include <cstddef>

namespace tidy {

// At least 1.
std::size_t usable_cores();

}  // namespace tidy
