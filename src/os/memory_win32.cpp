// Memory on Windows: committed pages from VirtualAlloc, grown by copying into
// new ones. Large pages need a privilege that users seldom hold, so the huge
// page hints are not taken; pages passed over are reset, which lets the
// system drop them without writing them out.
#include "os/memory.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace tidy {

void* map_pages(std::size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* map_pages_now(std::size_t bytes) { return map_pages(bytes); }

void unmap_pages(void* p, std::size_t) { (void)::VirtualFree(p, 0, MEM_RELEASE); }

void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  return remap_by_copying(p, old_bytes, new_bytes);
}

void advise_huge_pages(void*, std::size_t) {}
void advise_small_pages(void*, std::size_t) {}

// A job object may cap a process's memory, but not its address space.
std::size_t address_space_left() { return SIZE_MAX; }

}  // namespace tidy
