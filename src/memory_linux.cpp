// Memory on Linux: anonymous mappings grown by mremap, so that content never
// moves by copying, with huge pages and page advice. On a virtual machine each
// page fault is dear: huge pages cut their number by 512. A kernel without some
// advice ignores it.
#include "memory.h"

#include <sys/mman.h>

#include <new>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace tidy {

void* map_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap_pages(void* p, std::size_t bytes) { (void)::munmap(p, bytes); }

void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* q = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  return q;
}

void advise_huge_pages(void* p, std::size_t bytes) { (void)::madvise(p, bytes, MADV_HUGEPAGE); }

void collapse_huge_page(void* p) { (void)::madvise(p, HUGE_PAGE, MADV_COLLAPSE); }

}  // namespace tidy
