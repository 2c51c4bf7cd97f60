// Random bytes on Linux: getrandom needs no file descriptor and cannot fail for
// want of /dev; where it is missing or forbidden, the device serves.
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tidy {

int system_random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return device_random_bytes(out, n);
    }
    out += got;
    n -= std::size_t(got);
  }
  return 0;
}

}  // namespace tidy
