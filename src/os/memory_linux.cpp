// Memory on Linux: anonymous mappings grown by mremap, so that content never
// moves by copying, with huge pages and page advice. On a virtual machine each
// page fault is dear: huge pages cut their number by 512. A kernel without some
// advice ignores it.
#include "os/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <new>

namespace tidy {

namespace {

void* map_anonymous(std::size_t bytes, int flags) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // With transparent huge pages "always", a mapping below a huge page that
  // the kernel merges with its neighbours is backed by huge pages all the
  // same: eight ranges' sets and buffers took 7.7 to 19 MiB from one run to
  // the next where they hold 7.7.
  if (bytes < HUGE_PAGE) advise_small_pages(p, bytes);
  return p;
}

}  // namespace

void* map_pages(std::size_t bytes) { return map_anonymous(bytes, 0); }

// Backing 128 small pages in the mmap call took about 0.7 of the time of
// taking a fault on each (about 210 us against 300 for 512 KiB here).
void* map_pages_now(std::size_t bytes) { return map_anonymous(bytes, MAP_POPULATE); }

void unmap_pages(void* p, std::size_t bytes) { (void)::munmap(p, bytes); }

void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* q = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  return q;
}

// The limit less the mapped size that /proc/self/statm gives in pages; where
// that cannot be read, the whole limit, which is as far as POSIX tells.
std::size_t address_space_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const std::uint64_t most = std::uint64_t(limit.rlim_cur);
  std::uint64_t used = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    unsigned long long pages = 0;
    if (std::fscanf(f, "%llu", &pages) == 1) used = std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    (void)std::fclose(f);
  }
  const std::uint64_t left = most > used ? most - used : 0;
  return left < SIZE_MAX ? std::size_t(left) : SIZE_MAX;
}

void advise_huge_pages(void* p, std::size_t bytes) { (void)::madvise(p, bytes, MADV_HUGEPAGE); }

void advise_small_pages(void* p, std::size_t bytes) {
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + page - 1) / page * page, to = (start + bytes) / page * page;
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
}

}  // namespace tidy
