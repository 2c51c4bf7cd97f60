// Anonymous memory for large buffers, grown by mremap so content never moves by
// copying.
#include "buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tidy {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
constexpr std::size_t PAGE = 4096;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Page faults are what fresh memory costs, and on a virtual machine each one is
// dear: huge pages cut their number by 512, and populating a range that is sure
// to be filled replaces them with a single pass of the kernel. A kernel without
// either ignores the advice, and the buffer works as before.
void advise(void* p, std::size_t n, bool populate) {
  if (n >= HUGE_PAGE) (void)::madvise(p, n, MADV_HUGEPAGE);
  if (populate) (void)::madvise(p, n, MADV_POPULATE_WRITE);
}

}  // namespace

Buffer::Buffer(std::string_view bytes) {
  resize(bytes.size());
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void Buffer::reserve(std::size_t n, bool populate) {
  if (n <= capacity_) return;
  // Rounded up, a size so near the top of the address space would wrap.
  if (n > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();
  const std::size_t cap = round_up(n, n >= HUGE_PAGE ? HUGE_PAGE : PAGE);
  void* p = data_ == nullptr
                ? ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only the new part needs populating; the old part is already there.
  advise(static_cast<char*>(p) + capacity_, cap - capacity_, populate);
  data_ = static_cast<char*>(p);
  capacity_ = cap;
}

void Buffer::resize(std::size_t n) {
  if (n > capacity_) reserve(n > 2 * capacity_ ? n : 2 * capacity_);
  size_ = n;
}

}  // namespace tidy
