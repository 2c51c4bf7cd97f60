// Random bytes on any POSIX system: POSIX.1-2017 has no call for them, so the
// device serves.
#include "os/random.h"

namespace tidy {

int system_random_bytes(unsigned char* out, std::size_t n) { return device_random_bytes(out, n); }

}  // namespace tidy
