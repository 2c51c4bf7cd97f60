// The set of words recorded so far (`vocab`). The words' bytes are stored once, in
// the output buffer "w1,w2,..." that collection builds; a slot holds only a hash tag
// and where its word starts in that buffer. Open addressing with linear probing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "byte_order.h"
#include "memory.h"

namespace tidy {

// Words are loaded little-endian, so that the masks of SHORT_MASKS below keep
// their first bytes on every CPU.
inline std::uint64_t load8(const char* p) { return load_le64(p); }

// The `r` bytes at `p`, 1 <= r <= 8, zero-extended, reading nothing past them:
// fixed-size loads only, since a copy of variable size is a call.
inline std::uint64_t load_tail(const char* p, std::size_t r) {
  if (r >= 4) {
    const std::uint32_t lo = load_le32(p), hi = load_le32(p + r - 4);
    return lo | std::uint64_t(hi) << (8 * (r - 4));
  }
  const auto byte = [p](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i); };
  return byte(0) | byte(r / 2) | byte(r - 1);
}

// Masks of the first and the second eight bytes of a word of `n` <= 16 bytes,
// looked up rather than computed, so that no branch depends on a word's length.
struct ShortMasks {
  std::uint64_t first, second;
};

struct ShortMaskTable {
  ShortMasks of[17];
};

constexpr ShortMaskTable short_mask_table() {
  ShortMaskTable t{};
  for (std::size_t n = 0; n <= 16; ++n) {
    std::uint64_t first = 0, second = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < 8) {
        first |= std::uint64_t(0xFF) << (8 * i);
      } else {
        second |= std::uint64_t(0xFF) << (8 * (i - 8));
      }
    }
    t.of[n] = {first, second};
  }
  return t;
}

inline constexpr ShortMaskTable SHORT_MASKS = short_mask_table();

// A fast hash of a word's bytes; collection and the set must agree on it. With
// `PADDED`, up to sixteen bytes from the word may be read (what lies past it is
// masked off), so a word of up to sixteen bytes, the usual case, hashes without
// a branch on its length.
template <bool PADDED = false>
inline std::uint64_t hash_word(const char* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15u;
  std::uint64_t h = n * k;
  while (n > 16) {
    h = (h ^ load8(p)) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last one to sixteen bytes (none for an empty word), as two words.
  std::uint64_t w0, w1;
  if constexpr (PADDED) {
    const ShortMasks& mask = SHORT_MASKS.of[n];
    w0 = load8(p) & mask.first;
    w1 = load8(p + 8) & mask.second;
  } else {
    const std::size_t second = n > 8 ? n - 8 : 0;
    w0 = n == 0 ? 0 : load_tail(p, n < 8 ? n : 8);
    w1 = second == 0 ? 0 : load_tail(p + 8, second);
  }
  h = (h ^ w0) * k;
  h ^= h >> 29;
  h = (h ^ w1) * k;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  return h;
}

// Whether a[0, n) equals b[0, n); short words, the usual case, without a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (n >= 8) {
    x0 = load8(a), y0 = load8(b);
    x1 = load8(a + n - 8), y1 = load8(b + n - 8);
  } else if (n > 0) {
    x0 = load_tail(a, n), y0 = load_tail(b, n);
  }
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// How many bytes past a word the set may read: its hash and its comparisons
// load sixteen bytes whatever the word's length, and mask off what lies past it.
inline constexpr std::size_t READ_PAST_WORD = 16;

// A word waiting for its probe, with its hash; probes are made a batch at a
// time, so that the slots of a whole batch are fetched from memory together.
struct PendingWord {
  const char* word;
  std::size_t len;
  std::uint64_t hash;
};

// The bytes of a table of 2^bits slots, or std::bad_alloc where that exceeds
// what size_t holds, as a set of many words can where size_t has 32 bits.
inline std::size_t slot_table_bytes(int bits) {
  if (bits > std::numeric_limits<std::size_t>::digits - 4) throw std::bad_alloc();
  return (std::size_t(1) << bits) * sizeof(std::uint64_t);
}

class WordSet {
 public:
  WordSet() : slots_(INITIAL_BITS, shared_), bits_(INITIAL_BITS) {}

  // Brings the slot a word with this hash starts probing at into the cache.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // Once the slot is in the cache: brings the word it points to in as well, for
  // the comparison that a repeated word will need.
  void prefetch_word(std::string_view store, std::uint64_t hash) const {
    const std::uint64_t slot = slots_[home(hash)];
    if (slot != 0) __builtin_prefetch(store.data() + offset_of(slot));
  }

  // Two rounds of prefetches for a batch about to be probed: the slots, then the
  // stored words they point to; a set small enough to stay in the cache gains
  // nothing from them. Always inlined: GCC 12 takes a function that only
  // prefetches for one without effect and drops the calls to it.
  [[gnu::always_inline]] void prefetch_batch(std::string_view store, const PendingWord* batch, std::size_t n) const {
    if (fits_in_cache()) return;
    for (std::size_t i = 0; i < n; ++i) prefetch(batch[i].hash);
    for (std::size_t i = 0; i < n; ++i) prefetch_word(store, batch[i].hash);
  }

  // Looks up word[0, len) among the words of `store` (joined by commas, each
  // recorded here). A new word is appended to `store` and recorded, and the
  // result is true; a word already there leaves both unchanged. Sixteen bytes
  // from `word` must be readable, whatever its length.
  bool insert(std::string& store, const char* word, std::size_t len, std::uint64_t hash) {
    const Probe p = probe(store, word, len, hash);
    if (p.found) return false;
    if (!store.empty()) store.push_back(',');
    if (std::uint64_t(store.size()) + 1 > OFFSET_MASK) throw std::length_error("the words exceed 64 GiB");
    slots_[p.slot] = (hash >> OFFSET_BITS) << OFFSET_BITS | (store.size() + 1);
    store.append(word, len);
    if (++size_ * 2 > (std::size_t(1) << bits_)) grow();
    return true;
  }

  // Whether word[0, len) is among the words of `store`, as for insert.
  bool contains(std::string_view store, const char* word, std::size_t len, std::uint64_t hash) const {
    return probe(store, word, len, hash).found;
  }

  std::size_t size() const { return size_; }

  // Whether the slots fit a core's second-level cache (256 KiB here), where
  // prefetching them is wasted work.
  bool fits_in_cache() const { return bits_ <= 15; }

 private:
  // A slot holds the top TAG_BITS of the word's hash and its offset in the store
  // plus one (0 is an empty slot). A word's home slot is the top bits of its
  // hash, so the tag alone places it again when the table grows: the store is
  // not read, and no hash is computed twice. Where size_t has 32 bits, so has
  // any offset, and the tag takes the rest.
  static constexpr int OFFSET_BITS = sizeof(std::size_t) < 8 ? 32 : 36;
  static constexpr int TAG_BITS = 64 - OFFSET_BITS;
  static constexpr std::uint64_t OFFSET_MASK = (std::uint64_t(1) << OFFSET_BITS) - 1;
  static constexpr int INITIAL_BITS = 10;

  // Tables beyond a few pages come straight from the kernel as zero pages in
  // whole huge pages: on a virtual machine a page fault costs about as much as
  // zeroing 200 KiB, so one huge page beats a dozen small ones, and the kernel
  // places a mapping of whole huge pages on a huge-page boundary. Fresh memory
  // is dear there even so, so the tables below a huge page share one, one after
  // the other as the set grows: 64 KiB + 128 KiB + ... + 1 MiB fit in 2 MiB.
  static constexpr std::size_t MAPPED_FROM = std::size_t(64) << 10;

  static void* map_huge(std::size_t bytes) {
    void* p = map_pages(bytes);
    advise_huge_pages(p, bytes);
    return p;
  }

  class SharedPage {
   public:
    SharedPage() = default;
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;
    ~SharedPage() {
      if (page_ != nullptr) unmap_pages(page_, HUGE_PAGE);
    }
    // `bytes` of zeroes from the page, or nullptr when they no longer fit.
    void* take(std::size_t bytes) {
      if (used_ + bytes > HUGE_PAGE) return nullptr;
      if (page_ == nullptr) page_ = static_cast<char*>(map_huge(HUGE_PAGE));
      void* p = page_ + used_;
      used_ += bytes;
      return p;
    }

   private:
    char* page_ = nullptr;
    std::size_t used_ = 0;
  };

  class Slots {
   public:
    Slots() = default;
    Slots(int bits, SharedPage& shared) : bytes_(slot_table_bytes(bits)) {
      void* p;
      if (bytes_ < MAPPED_FROM) {
        p = std::calloc(bytes_, 1);
        if (p == nullptr) throw std::bad_alloc();
        kind_ = Kind::heap;
      } else if ((p = shared.take(bytes_)) != nullptr) {
        kind_ = Kind::shared;
      } else {
        bytes_ = (bytes_ + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        p = map_huge(bytes_);
        kind_ = Kind::mapped;
      }
      slots_ = static_cast<std::uint64_t*>(p);
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() {
      if (kind_ == Kind::heap) std::free(slots_);
      if (kind_ == Kind::mapped) unmap_pages(slots_, bytes_);
    }
    void swap(Slots& other) noexcept {
      std::swap(slots_, other.slots_);
      std::swap(bytes_, other.bytes_);
      std::swap(kind_, other.kind_);
    }
    std::uint64_t& operator[](std::size_t i) { return slots_[i]; }
    const std::uint64_t& operator[](std::size_t i) const { return slots_[i]; }

   private:
    // Where the table's memory came from, and so where it goes back.
    enum class Kind { none, heap, shared, mapped };
    std::uint64_t* slots_ = nullptr;
    std::size_t bytes_ = 0;
    Kind kind_ = Kind::none;
  };

  std::size_t home(std::uint64_t hash) const { return std::size_t(hash >> (64 - bits_)); }

  // Where the word of a full slot starts in the store, which is less than the
  // store's size, a size_t.
  static std::size_t offset_of(std::uint64_t slot) { return std::size_t((slot & OFFSET_MASK) - 1); }

  // The slot that records word[0, len), or the empty one where it would go.
  struct Probe {
    std::size_t slot;
    bool found;
  };

  Probe probe(std::string_view store, const char* word, std::size_t len, std::uint64_t hash) const {
    const std::uint64_t tag = hash >> OFFSET_BITS;
    const std::size_t mask = (std::size_t(1) << bits_) - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return {i, false};
      if ((slot >> OFFSET_BITS) != tag) continue;
      // A stored word equals this one when the bytes match and the stored word
      // ends right there, at a comma or at the end of the store.
      const std::size_t off = offset_of(slot);
      const std::size_t end = off + len;
      if (end > store.size() || (end != store.size() && store[end] != ',')) continue;
      const char* stored = store.data() + off;
      // A word of up to sixteen bytes compares in two masked loads, with no
      // branch on its length, where the store has sixteen bytes to give.
      if (len <= 16 && off + 16 <= store.size()
              ? (((load8(stored) ^ load8(word)) & SHORT_MASKS.of[len].first) |
                 ((load8(stored + 8) ^ load8(word + 8)) & SHORT_MASKS.of[len].second)) == 0
              : same_bytes(stored, word, len)) {
        return {i, true};
      }
    }
  }

  void grow() {
    if (bits_ + 1 > TAG_BITS) throw std::length_error("more distinct words than the word set can hold");
    Slots old(bits_ + 1, shared_);
    old.swap(slots_);
    const std::size_t old_size = std::size_t(1) << bits_;
    ++bits_;
    const std::size_t mask = (std::size_t(1) << bits_) - 1;
    for (std::size_t j = 0; j < old_size; ++j) {
      const std::uint64_t slot = old[j];
      if (slot == 0) continue;
      std::size_t i = std::size_t(slot >> (64 - bits_));
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  // Declared first, so that it outlives the tables it holds.
  SharedPage shared_;
  Slots slots_;
  int bits_;
  std::size_t size_ = 0;
};

}  // namespace tidy
