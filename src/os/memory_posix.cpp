// Memory on any POSIX system: anonymous mappings, grown by copying into a new
// one, and none of the Linux page advice. POSIX's own advice promises nothing
// that would make a run faster, so it is not given.
#include "os/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <new>

namespace tidy {

void* map_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void* map_pages_now(std::size_t bytes) { return map_pages(bytes); }

void unmap_pages(void* p, std::size_t bytes) { (void)::munmap(p, bytes); }

void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  return remap_by_copying(p, old_bytes, new_bytes);
}

void advise_huge_pages(void*, std::size_t) {}
void advise_small_pages(void*, std::size_t) {}

// POSIX tells the limit but not how much of it is mapped: the whole limit.
std::size_t address_space_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return std::uint64_t(limit.rlim_cur) < SIZE_MAX ? std::size_t(limit.rlim_cur) : SIZE_MAX;
}

}  // namespace tidy
