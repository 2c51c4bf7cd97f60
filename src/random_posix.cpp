// Random bytes on any POSIX system: POSIX.1-2017 has no call for them, so
// files_posix.cpp reads /dev/urandom instead.
#include "random.h"

#include <cerrno>

namespace tidy {

int system_random_bytes(unsigned char*, std::size_t) { return ENOSYS; }

}  // namespace tidy
