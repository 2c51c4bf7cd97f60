// Reading the input file whole.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tidy {

Input read_input(const std::string& path) {
  Input in;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    in.failure = Failure{EX_NOINPUT, path, system_reason(errno)};
    return in;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    in.failure = Failure{EX_IOERR, path, system_reason(errno)};
  } else if (S_ISDIR(st.st_mode)) {
    in.failure = Failure{EX_NOINPUT, path, system_reason(EISDIR)};
  } else {
    in.device = st.st_dev;
    in.inode = st.st_ino;
    // The size is a hint only: the file may grow or shrink while it is read, and
    // pipes and devices report none. Reading goes on until end of file.
    // One byte more than the size, so that end of file is seen without growing.
    std::size_t size = 0;
    in.bytes.reserve(S_ISREG(st.st_mode) && st.st_size > 0 ? std::size_t(st.st_size) + 1 : 65536);
    for (;;) {
      if (size == in.bytes.capacity()) in.bytes.reserve(2 * size);
      const ssize_t n = ::read(fd, in.bytes.data() + size, in.bytes.capacity() - size);
      if (n > 0) {
        size += std::size_t(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        in.failure = Failure{EX_IOERR, path, "read error: " + system_reason(errno)};
        break;
      }
    }
    in.bytes.resize(size);
  }
  if (::close(fd) != 0 && !in.failure) {
    in.failure = Failure{EX_IOERR, path, "close error: " + system_reason(errno)};
  }
  if (in.failure) in.bytes.clear();
  return in;
}

}  // namespace tidy
