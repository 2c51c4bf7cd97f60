// Sizes computed from a text's size, which must not wrap where size_t has 32
// bits: a text of 2 GiB is possible there, and half as much again is not.
// What does not fit the address space is memory that cannot be had, and is
// reported as such. A text's size plus a small constant always fits: the text
// shares the address space with the program.
#pragma once

#include <cstddef>
#include <new>

namespace tidy {

// Out of line and cold, so that a check costs its callers one compare and
// their inlining nothing.
[[noreturn, gnu::cold, gnu::noinline]] inline void throw_beyond_size_t() { throw std::bad_alloc(); }

// a + b, or std::bad_alloc when that exceeds what size_t holds.
inline std::size_t add_sizes(std::size_t a, std::size_t b) {
  std::size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) throw_beyond_size_t();
  return sum;
}

// n + n / 2 + extra, the room for `n` bytes that lowercasing may grow by half,
// or std::bad_alloc when that exceeds what size_t holds.
inline std::size_t grown_by_half(std::size_t n, std::size_t extra) { return add_sizes(add_sizes(n, n / 2), extra); }

}  // namespace tidy
