// Reading the input file whole: a large regular file is mapped, anything else is
// read with one read loop into one buffer.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tidy {
namespace {

// Files below this size are read into memory of their own.
constexpr std::size_t MAP_FROM = std::size_t(1) << 20;

// Reads until end of file. `hint` is the size the file claims: it may grow or
// shrink while it is read, and pipes and devices claim none.
void read_all(int fd, const std::string& path, std::size_t hint, Input& in) {
  // One byte more than the size, so that end of file is seen without growing.
  std::size_t size = 0;
  in.bytes.reserve(hint > 0 ? hint + 1 : 65536, true);
  for (;;) {
    if (size == in.bytes.capacity()) in.bytes.reserve(2 * size, true);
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

}  // namespace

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
    const bool regular = S_ISREG(st.st_mode) && st.st_size > 0;
    if (regular && std::size_t(st.st_size) >= MAP_FROM) {
      // A large file is mapped rather than copied: its pages are in the page
      // cache already, while fresh memory for a copy costs more than the copy.
      // A file that shrinks under the mapping raises SIGBUS, which main turns
      // into a read error; a file that changes under it can only give wrong
      // words, since collection never reads outside the text.
      try {
        in.bytes = Buffer::map_file(fd, std::size_t(st.st_size));
      } catch (const std::system_error& e) {
        in.failure = Failure{EX_IOERR, path, "read error: " + system_reason(e.code().value())};
      }
    } else {
      read_all(fd, path, regular ? std::size_t(st.st_size) : 0, in);
    }
  }
  if (::close(fd) != 0 && !in.failure) {
    in.failure = Failure{EX_IOERR, path, "close error: " + system_reason(errno)};
  }
  if (in.failure) in.bytes.clear();
  return in;
}

}  // namespace tidy
