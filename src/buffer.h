// An owned byte buffer for the input and its text: never zero-filled, and backed
// by anonymous memory that may use huge pages, so a large file costs few page
// faults.
#pragma once

#include <cstddef>
#include <string_view>

namespace tidy {

class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

  // Makes room for `n` bytes, keeping the content. Throws std::bad_alloc.
  void reserve(std::size_t n);
  // Bytes beyond the old size are unspecified until written.
  void resize(std::size_t n);
  void clear() { size_ = 0; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tidy
