// The set of words recorded so far (`vocab`). The words' bytes are stored once, in
// the output buffer "w1,w2,..." that collection builds; a slot holds only a hash tag
// and where its word starts in that buffer. Open addressing with linear probing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tidy {

// A fast hash of a word's bytes; collection and the set must agree on it.
inline std::uint64_t hash_word(const char* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15u;
  std::uint64_t h = n * k;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  return h;
}

class WordSet {
 public:
  WordSet() : slots_(INITIAL_SLOTS, 0), mask_(INITIAL_SLOTS - 1) {}

  // Brings the slot a word with this hash starts probing at into the cache.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // Looks up word[0, len) among the words of `store` (joined by commas, each
  // recorded here). A new word is appended to `store` and recorded, and the
  // result is true; a word already there leaves both unchanged.
  bool insert(std::string& store, const char* word, std::size_t len, std::uint64_t hash) {
    const std::uint64_t tag = hash >> OFFSET_BITS;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        if (!store.empty()) store.push_back(',');
        slots_[i] = tag << OFFSET_BITS | (store.size() + 1);
        store.append(word, len);
        if (++size_ * 4 > slots_.size() * 3) grow(store);
        return true;
      }
      if ((slot >> OFFSET_BITS) == tag) {
        // A stored word equals this one when the bytes match and the stored word
        // ends right there, at a comma or at the end of the store.
        const std::size_t off = (slot & OFFSET_MASK) - 1;
        const std::size_t end = off + len;
        if (end <= store.size() && (end == store.size() || store[end] == ',') &&
            std::memcmp(store.data() + off, word, len) == 0) {
          return false;
        }
      }
    }
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t INITIAL_SLOTS = 1024;
  static constexpr int OFFSET_BITS = 40;
  static constexpr std::uint64_t OFFSET_MASK = (std::uint64_t(1) << OFFSET_BITS) - 1;

  void grow(std::string_view store) {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      const std::size_t off = (slot & OFFSET_MASK) - 1;
      const std::size_t end = store.find(',', off);
      const std::size_t len = (end == std::string_view::npos ? store.size() : end) - off;
      std::size_t i = hash_word(store.data() + off, len) & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_;
  std::size_t size_ = 0;
};

}  // namespace tidy
