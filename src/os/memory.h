// Memory for large buffers straight from the system, in whole pages, and hints
// on how it is about to be used. Hints change no content: a system that takes
// none (memory_posix.cpp) simply ignores them, and only the speed differs.
#pragma once

#include <cstddef>
#include <cstring>

namespace tidy {

// The unit the hints work in: a huge page where the system has them.
inline constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

// The widest cache line of the CPUs it runs on (128 bytes on Apple's and
// IBM's, 64 on most): what threads write often must not share one, or each
// write takes the line from the other threads.
inline constexpr std::size_t CACHE_LINE = 128;

// `bytes` of zeroed memory; throws std::bad_alloc.
void* map_pages(std::size_t bytes);
// The same, for memory that is about to be written all over: where the system
// can, its pages are backed at once, in one call rather than a fault each.
void* map_pages_now(std::size_t bytes);
void unmap_pages(void* p, std::size_t bytes);
// The mapping at `p` grown to `new_bytes`, content kept; it may move. Throws
// std::bad_alloc, leaving the old mapping as it was.
void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes);

// remap_pages where the system cannot grow a mapping: a new one, the content
// copied, the old one unmapped once the new one is there.
inline void* remap_by_copying(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* q = map_pages(new_bytes);
  std::memcpy(q, p, old_bytes < new_bytes ? old_bytes : new_bytes);
  unmap_pages(p, old_bytes);
  return q;
}

// How many more bytes of address space this process may map, as far as the
// system tells (a limit such as RLIMIT_AS, less what is mapped already);
// SIZE_MAX where it sets none.
std::size_t address_space_left();

// [p, p + bytes) is best backed by huge pages: fewer page faults.
void advise_huge_pages(void* p, std::size_t bytes);
// The whole pages within [p, p + bytes) are best backed by small pages: where
// the system backs memory with huge pages unasked, a mapping that holds a
// few kilobytes, or that the kernel merges with its neighbours, would
// otherwise cost a huge page, and a range's set one for each of them.
void advise_small_pages(void* p, std::size_t bytes);

}  // namespace tidy
