// Reading the input file whole into one buffer: a large regular file in pieces on
// both cores, anything else with one read loop.
#include "input_file.h"

#include <atomic>
#include <cstdint>

#include "two_cores.h"

namespace tidy {
namespace {

// Files from this size on are read on both cores.
constexpr std::size_t LARGE_FROM = std::size_t(1) << 20;

Failure read_failure(const std::string& path, int err) {
  return Failure{EXIT_IOERR, path, "read error: " + system_reason(err)};
}

// Reads until end of file, after the bytes `in` holds already. `hint` is the
// size the file claims: it may grow or shrink while it is read, and pipes and
// devices claim none.
void read_all(Files& files, Files::Handle file, const std::string& path, std::size_t hint, Input& in) {
  // One byte more than the size, so that end of file is seen without growing.
  std::size_t size = in.bytes.size();
  in.bytes.reserve(hint > 0 && hint >= size ? hint + 1 : size + 65536, true);
  for (;;) {
    if (size == in.bytes.capacity()) in.bytes.reserve(size > SIZE_MAX / 2 ? SIZE_MAX : 2 * size, true);
    std::size_t got = 0;
    if (const int err = files.read(file, in.bytes.data() + size, in.bytes.capacity() - size, got); err != 0) {
      in.failure = read_failure(path, err);
      break;
    }
    if (got == 0) break;
    size += got;
  }
  in.bytes.resize(size);
}

// A large file is read a piece at a time on both cores, each piece straight to
// its place. Pieces of a megabyte, so that a core seldom waits for the other
// at the end.
constexpr std::size_t PIECE = std::size_t(1) << 20;

// Reads the `size` bytes that a large regular file claims, then anything added
// since.
void read_large(Files& files, Files::Handle file, const std::string& path, std::size_t size, Input& in) {
  // Left for the readers to fault in, each core its own pieces' pages.
  in.bytes.reserve(size + 1);
  std::atomic<int> error{0};
  std::atomic<bool> shorter{false};
  on_two_cores_pieces((size + PIECE - 1) / PIECE, [&](std::size_t i) {
    std::size_t at = i * PIECE;
    const std::size_t end = size - at < PIECE ? size : at + PIECE;
    while (at < end && error.load(std::memory_order_relaxed) == 0) {
      std::size_t got = 0;
      if (const int err = files.read_at(file, in.bytes.data() + at, end - at, at, got); err != 0) {
        error.store(err, std::memory_order_relaxed);
      } else if (got == 0) {
        shorter.store(true, std::memory_order_relaxed);
        return;
      } else {
        at += got;
      }
    }
  });
  if (error.load() != 0) {
    in.failure = read_failure(path, error.load());
    return;
  }
  if (shorter.load()) {
    // A piece past the end would leave a hole in the text.
    in.failure = Failure{EXIT_IOERR, path, "read error: the file shrank while it was read"};
    return;
  }
  // Whatever was added since, to the end: as a small file is read whole.
  in.bytes.resize(size);
  for (;;) {
    if (in.bytes.size() == in.bytes.capacity()) in.bytes.reserve(2 * in.bytes.size(), true);
    const std::size_t at = in.bytes.size();
    std::size_t got = 0;
    if (const int err = files.read_at(file, in.bytes.data() + at, in.bytes.capacity() - at, at, got); err != 0) {
      in.failure = read_failure(path, err);
      return;
    }
    if (got == 0) return;
    in.bytes.resize(at + got);
  }
}

}  // namespace

Input read_input(Files& files, const std::string& path) {
  Input in;
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_read(path, file); err != 0) {
    in.failure = Failure{EXIT_NOINPUT, path, system_reason(err)};
    return in;
  }
  FileInfo info;
  if (const int err = files.info(file, info); err != 0) {
    in.failure = Failure{EXIT_IOERR, path, system_reason(err)};
  } else if (info.kind == FileInfo::Kind::directory) {
    in.failure = Failure{EXIT_NOINPUT, path, system_reason(IS_A_DIRECTORY)};
  } else if (info.size >= SIZE_MAX / 2) {
    // Larger than the address space: it cannot be held, let alone its words.
    in.failure = Failure{EXIT_OSERR, path, "out of memory"};
  } else {
    in.id = info.id;
    const bool regular = info.kind == FileInfo::Kind::regular && info.size > 0;
    const auto size = std::size_t(info.size);
    if (regular && size >= LARGE_FROM) {
      read_large(files, file, path, size, in);
    } else {
      read_all(files, file, path, regular ? size : 0, in);
    }
  }
  if (const int err = files.close(file); err != 0 && !in.failure) {
    in.failure = Failure{EXIT_IOERR, path, "close error: " + system_reason(err)};
  }
  if (in.failure) in.bytes.clear();
  return in;
}

}  // namespace tidy
