// What the C++ runtime linked into the command takes from the C library and
// an older one lacks: Debian's libstdc++.a is built against the glibc of its
// own release, and a build against an older one (TIDY_WORDS_GLIBC_SYSROOT,
// cmake/glibc_floor.cmake) finds these here instead, so that the command asks
// its C library for nothing past that one's version.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {

// glibc 2.32: read by the runtime's reference counts and guards to skip
// atomic operations while a process has one thread. Zero says that it may have
// several, which is always right, only not the fastest.
char __libc_single_threaded = 0;

// glibc 2.36: std::random_device's default source. The command never makes
// one; the runtime's string instantiations link it in all the same.
std::uint32_t arc4random() {
  unsigned char bytes[sizeof(std::uint32_t)];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += std::size_t(n);
    } else if (n < 0 && errno != EINTR) {
      // arc4random cannot fail: glibc's own stops the process too.
      std::abort();
    }
  }
  std::uint32_t value = 0;
  for (const unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

}  // extern "C"
