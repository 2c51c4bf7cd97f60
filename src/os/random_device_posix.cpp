// Random bytes from /dev/urandom, which every POSIX system has though POSIX
// does not name it: all POSIX.1-2017 offers, and what serves on Linux where
// getrandom is missing (an old kernel) or forbidden (a seccomp filter).
#include "os/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tidy {

int device_random_bytes(unsigned char* out, std::size_t n) {
  int fd = -1;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = 0;
  while (n > 0 && err == 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = got < 0 ? errno : EIO;
    } else {
      out += got;
      n -= std::size_t(got);
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace tidy
