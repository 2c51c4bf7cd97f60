// Pages from the system for large buffers, grown where the system can without
// copying.
#include "buffer.h"

#include <cstdint>
#include <new>
#include <utility>

#include "os/memory.h"

namespace tidy {
namespace {

constexpr std::size_t PAGE = 4096;

// `n` rounded up to a multiple of `to`; too much for the address space is out
// of memory, not a wrapped size.
std::size_t round_up(std::size_t n, std::size_t to) {
  if (n > SIZE_MAX - to) throw std::bad_alloc();
  return (n + to - 1) / to * to;
}


}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) unmap_pages(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  if (data_ != nullptr) unmap_pages(data_, capacity_);
}

void Buffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  const std::size_t cap = round_up(n, n >= HUGE_PAGE ? HUGE_PAGE : PAGE);
  void* p = data_ == nullptr ? map_pages(cap) : remap_pages(data_, capacity_, cap);
  // Page faults are what fresh memory costs, and on a virtual machine each one
  // is dear (memory.h). The advice covers the whole buffer: given to the new
  // part alone, it would split the mapping in two that the next growth could
  // not move as one.
  if (cap >= HUGE_PAGE) advise_huge_pages(p, cap);
  data_ = static_cast<char*>(p);
  capacity_ = cap;
}

void Buffer::resize(std::size_t n) {
  if (n > capacity_) {
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? n : 2 * capacity_;
    reserve(n > doubled ? n : doubled);
  }
  size_ = n;
}

}  // namespace tidy
