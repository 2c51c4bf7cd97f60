// Random bytes on any POSIX system, from /dev/urandom, which every one of them
// has though POSIX does not name it.
#include "random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tidy {

int system_random_bytes(unsigned char* out, std::size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = got < 0 ? errno : EIO;
      break;
    }
    out += got;
    n -= std::size_t(got);
  }
  ::close(fd);
  return err;
}

}  // namespace tidy
