// The set of words recorded so far. The words' bytes are stored once, in
// the output buffer "w1,w2,..." that collection builds; a slot holds only a hash tag
// and where its word starts in that buffer. Open addressing with linear probing,
// a word never further than LONGEST_PROBE slots from its home: one that would be
// goes to an ordered overflow instead, so that words that share a hash (which
// the per-set seed makes unlikely, but nothing can rule out) cost a bounded
// probe and a logarithmic search each, never a walk of them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "os/memory.h"
#include "word_hash.h"

namespace tidy {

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

// The tests that bound a flood's work count the byte-for-byte comparisons;
// the command has no use for the count and does not pay for it in `insert`.
// Built with TIDY_WORDS_COUNT_COMPARED, the set is another class, in a namespace
// of its own, so that it never stands in for the command's where both are linked.
#ifdef TIDY_WORDS_COUNT_COMPARED
inline namespace counting_compared {
#endif

class WordSet {
 public:
  WordSet() : WordSet(hash_seed()) {}
  explicit WordSet(std::uint64_t seed)
      : slots_(INITIAL_BITS),
        bits_(INITIAL_BITS),
        shift_(64 - INITIAL_BITS),
        mask_((std::size_t(1) << INITIAL_BITS) - 1),
        seed_(seed) {}

  // The hash of a word in this set, as hash_word.
  template <bool PADDED = false>
  std::uint64_t hash(const char* p, std::size_t n) const {
    return hash_word<PADDED>(p, n, seed_);
  }

  // Brings the slot a word with this hash starts probing at into the cache.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // Once the slot is in the cache: brings the word it points to in as well, for
  // the comparison that a repeated word will need. A word out of its home is
  // most often in the next slot, on the same line seven times in eight: the
  // word of that one is fetched where the home's tag is another word's.
  void prefetch_word(std::string_view store, std::uint64_t hash) const {
    const std::size_t at = home(hash);
    std::uint64_t slot = slots_[at];
    if ((slot >> OFFSET_BITS) != (hash >> OFFSET_BITS)) slot = slots_[(at + 1) & mask_];
    if (slot != 0) __builtin_prefetch(store.data() + offset_of(slot));
  }

  // Two rounds of prefetches for a batch about to be probed: the slots, then the
  // stored words they point to; a set small enough to stay in the cache gains
  // nothing from them. Always inlined: GCC 12 takes a function that only
  // prefetches for one without effect and drops the calls to it.
  [[gnu::always_inline]] void prefetch_batch(std::string_view store, const PendingWord* batch, std::size_t n) const {
    if (fits_in_cache()) return;
    for (std::size_t i = 0; i < n; ++i) prefetch(batch[i].hash);
    prefetch_stored(store, batch, n);
  }

  // The second round alone, for a caller that fetched each word's slot as it
  // hashed the word, a batch's time before its probe: a table far larger than
  // the cache then no longer stalls this round on the slots it reads.
  [[gnu::always_inline]] void prefetch_stored(std::string_view store, const PendingWord* batch, std::size_t n) const {
    if (fits_in_cache()) return;
    for (std::size_t i = 0; i < n; ++i) prefetch_word(store, batch[i].hash);
  }

  // Looks up word[0, len) among the words of `store` (joined by commas, each
  // recorded here). A new word is appended to `store` and recorded, and the
  // result is true; a word already there leaves both unchanged. READ_PAST_WORD
  // bytes past the word must be readable (see word_hash.h).
  bool insert(std::string& store, const char* word, std::size_t len, std::uint64_t hash) {
    // The usual case first: a short repeat found in its home slot, decided
    // without the loop. Past the word's padding the store holds at least
    // the comma that ends the stored word, or it is not this word.
    const std::uint64_t home_slot = slots_[home(hash)];
    if (home_slot != 0 && (home_slot >> OFFSET_BITS) == (hash >> OFFSET_BITS) && len <= READ_PAST_WORD) {
      const std::size_t off = offset_of(home_slot);
      if (off + READ_PAST_WORD < store.size() && store[off + len] == ',' &&
          same_padded(store.data() + off, word, len)) {
        count_compared(1);
        return false;
      }
    }
    const Probe p = probe(store, word, len, hash);
    count_compared(p.compared);
    if (p.found) return false;
    return add(store, word, len, hash, p);
  }

  // Whether word[0, len) is among the words of `store`, as for insert.
  bool contains(std::string_view store, const char* word, std::size_t len, std::uint64_t hash) const {
    return find(store, word, len, hash) != std::string_view::npos;
  }

  // Where word[0, len) starts in `store`, as for insert, or npos where it is
  // not there.
  std::size_t find(std::string_view store, const char* word, std::size_t len, std::uint64_t hash) const {
    const Probe p = probe(store, word, len, hash);
    if (p.found) return offset_of(slots_[p.slot]);
    if (overflow_.empty()) return std::string_view::npos;
    const auto it = overflow_.find(std::string_view(word, len));
    return it != overflow_.end() ? it->second : std::string_view::npos;
  }

  std::size_t size() const { return size_ + overflow_.size(); }
#ifdef TIDY_WORDS_COUNT_COMPARED
  // How many stored words insert has compared byte for byte with another.
  std::size_t compared() const { return compared_; }
#endif
  // How many words are in the overflow, for tests that put them there.
  std::size_t overflowed() const { return overflow_.size(); }

  // Whether the slots are few enough (32 KiB, 2^12 of them) to stay in the
  // first-level cache, where prefetching them is wasted work. A table that
  // fits the second-level cache still gains: the text streaming through it
  // evicts the slots between one batch and the next.
  bool fits_in_cache() const { return bits_ <= 12; }

 private:
  struct Probe;

  // The rest of insert, for a word the table lacks: out of line, since a
  // repeat, the usual case, never comes here.
  [[gnu::noinline]] bool add(std::string& store, const char* word, std::size_t len, std::uint64_t hash,
                             const Probe& p) {
    if (!overflow_.empty() || !p.room) {
      const std::string_view w(word, len);
      if (overflow_.find(w) != overflow_.end()) return false;
      if (!p.room) {
        if (!store.empty()) store.push_back(',');
        overflow_.emplace(w, store.size());
        store.append(word, len);
        return true;
      }
    }
    if (!store.empty()) store.push_back(',');
    if (std::uint64_t(store.size()) + 1 > OFFSET_MASK) throw std::length_error("the words exceed 64 GiB");
    slots_[p.slot] = (hash >> OFFSET_BITS) << OFFSET_BITS | (store.size() + 1);
    store.append(word, len);
    if (++size_ * 2 > (std::size_t(1) << bits_)) grow(store);
    return true;
  }

  // A slot holds the top TAG_BITS of the word's hash and its offset in the store
  // plus one (0 is an empty slot). A word's home slot is the top bits of its
  // hash, so the tag alone places it again when the table grows: the store is
  // not read, and no hash is computed twice. Where size_t has 32 bits, so has
  // any offset, and the tag takes the rest.
  static constexpr int OFFSET_BITS = sizeof(std::size_t) < 8 ? 32 : 36;
  static constexpr int TAG_BITS = 64 - OFFSET_BITS;
  static constexpr std::uint64_t OFFSET_MASK = (std::uint64_t(1) << OFFSET_BITS) - 1;
  static constexpr int INITIAL_BITS = 10;
  // At half load with a hash that spreads, a probe this long is too rare ever
  // to be met: only words that share a hash make one.
  static constexpr std::size_t LONGEST_PROBE = 64;

  // A small table comes from the heap. Beyond a few pages it comes straight
  // from the kernel as zero pages: in small pages below a huge page, backed in
  // the mapping call, and in whole huge pages from one on. A small page's
  // fault costs about 2.3 us here and a huge page's 140 to 250, so a table of
  // 512 KiB (2^16 slots), backed in about 210 us, costs little more time in
  // small pages than in a huge one and a quarter of the memory: a set of few
  // words, as each range of a text of few words holds, costs what it holds.
  // Only a table of a huge page or more is worth its page faults saved, and
  // the kernel places a mapping of whole huge pages on a huge-page boundary.
  static constexpr std::size_t MAPPED_FROM = std::size_t(64) << 10;

  class Slots {
   public:
    Slots() = default;
    explicit Slots(int bits) : bytes_(slot_table_bytes(bits)) {
      void* p;
      if (bytes_ < MAPPED_FROM) {
        p = std::calloc(bytes_, 1);
        if (p == nullptr) throw std::bad_alloc();
        kind_ = Kind::heap;
      } else if (bytes_ < HUGE_PAGE) {
        p = map_pages_now(bytes_);
        kind_ = Kind::mapped;
      } else {
        bytes_ = (bytes_ + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        p = map_pages(bytes_);
        advise_huge_pages(p, bytes_);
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
    enum class Kind { none, heap, mapped };
    std::uint64_t* slots_ = nullptr;
    std::size_t bytes_ = 0;
    Kind kind_ = Kind::none;
  };

  // The shift and the mask are kept rather than worked out from bits_ each
  // time a word's home is wanted.
  std::size_t home(std::uint64_t hash) const { return std::size_t(hash >> shift_); }

#ifdef TIDY_WORDS_COUNT_COMPARED
  void count_compared(std::size_t n) { compared_ += n; }
#else
  static void count_compared(std::size_t) {}
#endif

  // Where the word of a full slot starts in the store, which is less than the
  // store's size, a size_t.
  static std::size_t offset_of(std::uint64_t slot) { return std::size_t((slot & OFFSET_MASK) - 1); }

  // The slot that records word[0, len), or the empty one where it would go;
  // no room when none is within LONGEST_PROBE of its home. And how many
  // stored words were compared with it.
  struct Probe {
    std::size_t slot;
    bool found, room;
    std::size_t compared;
  };

  Probe probe(std::string_view store, const char* word, std::size_t len, std::uint64_t hash) const {
    const std::uint64_t tag = hash >> OFFSET_BITS;
    const std::size_t mask = (std::size_t(1) << bits_) - 1;
    std::size_t compared = 0;
    std::size_t i = home(hash);
    for (std::size_t step = 0; step < LONGEST_PROBE; ++step, i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return {i, false, true, compared};
      if ((slot >> OFFSET_BITS) != tag) continue;
      // A stored word equals this one when the bytes match and the stored word
      // ends right there, at a comma or at the end of the store.
      const std::size_t off = offset_of(slot);
      const std::size_t end = off + len;
      if (end > store.size() || (end != store.size() && store[end] != ',')) continue;
      const char* stored = store.data() + off;
      ++compared;
      // A short word compares without a branch on its length where the store
      // has the padding to give; the store itself is not padded.
      if (len <= 16 && off + READ_PAST_WORD <= store.size() ? same_padded(stored, word, len)
                                                            : same_bytes(stored, word, len)) {
        return {i, true, true, compared};
      }
    }
    return {i, false, false, compared};
  }

  // Doubles the table. A word that lands LONGEST_PROBE or more from its new
  // home goes to the overflow, so that a probe of that length still decides.
  void grow(std::string_view store) {
    if (bits_ + 1 > TAG_BITS) throw std::length_error("more distinct words than the word set can hold");
    Slots old(bits_ + 1);
    old.swap(slots_);
    const std::size_t old_size = std::size_t(1) << bits_;
    ++bits_;
    shift_ = 64 - bits_;
    mask_ = (std::size_t(1) << bits_) - 1;
    const std::size_t mask = mask_;
    for (std::size_t j = 0; j < old_size; ++j) {
      const std::uint64_t slot = old[j];
      if (slot == 0) continue;
      const std::size_t home_slot = std::size_t(slot >> (64 - bits_));
      // The slots a probe looks at, and no further: the one just past them
      // may be empty, but no probe would find the word there.
      std::size_t step = 0, i = home_slot;
      for (; step < LONGEST_PROBE && slots_[i] != 0; ++step) i = (i + 1) & mask;
      if (step < LONGEST_PROBE) {
        slots_[i] = slot;
        continue;
      }
      const std::size_t off = offset_of(slot);
      const std::size_t end = store.find(',', off);
      overflow_.emplace(store.substr(off, (end == std::string_view::npos ? store.size() : end) - off), off);
      --size_;
    }
  }

  Slots slots_;
  int bits_;
  int shift_;
  // The table's size less one, which wraps a probe round.
  std::size_t mask_;
  std::uint64_t seed_;
  // The words in the table, which the overflow's are not.
  std::size_t size_ = 0;
#ifdef TIDY_WORDS_COUNT_COMPARED
  std::size_t compared_ = 0;
#endif
  // Words that could not be placed near their home, each with where it starts
  // in the store.
  std::map<std::string, std::size_t, std::less<>> overflow_;
};

#ifdef TIDY_WORDS_COUNT_COMPARED
}  // namespace counting_compared
#endif

}  // namespace tidy
