// Reading the input file whole into one buffer: a large regular file in pieces on
// both cores, anything else with one read loop.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "two_cores.h"

namespace tidy {
namespace {

// Files from this size on are read on both cores.
constexpr std::size_t LARGE_FROM = std::size_t(1) << 20;

// Reads until end of file, after the bytes `in` holds already. `hint` is the
// size the file claims: it may grow or shrink while it is read, and pipes and
// devices claim none.
void read_all(int fd, const std::string& path, std::size_t hint, Input& in) {
  // One byte more than the size, so that end of file is seen without growing.
  std::size_t size = in.bytes.size();
  in.bytes.reserve(hint > 0 && hint >= size ? hint + 1 : size + 65536, true);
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

// A large file is read a piece at a time on both cores, each piece straight to
// its place. Pieces of a megabyte, so that a core seldom waits for the other
// at the end.
constexpr std::size_t PIECE = std::size_t(1) << 20;

// Reads the `size` bytes that a large regular file claims, then anything added
// since.
void read_large(int fd, const std::string& path, std::size_t size, Input& in) {
  // Left for the readers to fault in, each core its own pieces' pages.
  in.bytes.reserve(size + 1);
  std::atomic<int> error{0};
  std::atomic<bool> shorter{false};
  on_two_cores_pieces((size + PIECE - 1) / PIECE, [&](std::size_t i) {
    std::size_t at = i * PIECE;
    const std::size_t end = size - at < PIECE ? size : at + PIECE;
    while (at < end && error.load(std::memory_order_relaxed) == 0) {
      const ssize_t n = ::pread(fd, in.bytes.data() + at, end - at, off_t(at));
      if (n > 0) {
        at += std::size_t(n);
      } else if (n == 0) {
        shorter.store(true, std::memory_order_relaxed);
        return;
      } else if (errno != EINTR) {
        error.store(errno, std::memory_order_relaxed);
      }
    }
  });
  if (error.load() != 0) {
    in.failure = Failure{EX_IOERR, path, "read error: " + system_reason(error.load())};
  } else if (shorter.load()) {
    // A piece past the end would leave a hole in the text.
    in.failure = Failure{EX_IOERR, path, "read error: the file shrank while it was read"};
  } else if (::lseek(fd, off_t(size), SEEK_SET) < 0) {
    in.failure = Failure{EX_IOERR, path, "read error: " + system_reason(errno)};
  } else {
    in.bytes.resize(size);
    read_all(fd, path, size, in);
  }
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
    if (regular && std::size_t(st.st_size) >= LARGE_FROM) {
      read_large(fd, path, std::size_t(st.st_size), in);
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
