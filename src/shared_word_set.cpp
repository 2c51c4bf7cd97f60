// The shared word set: slots that name a record in a range's own store, a
// record that holds the word and its first position, and growth that waits
// out the ranges inside a batch rather than locking each probe.
#include "shared_word_set.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "threads.h"

namespace tidy {
namespace {

// A slot holds the top TAG_BITS of its word's hash, the range whose store
// holds the record, and where (in 8-byte units, plus one: 0 is an empty slot).
// The tag alone places a slot again when the table grows, as in WordSet.
constexpr int UNIT_BITS = 30;
constexpr int OWNER_BITS = 7;
constexpr int TAG_BITS = 64 - UNIT_BITS - OWNER_BITS;
static_assert(std::size_t(1) << OWNER_BITS == SharedWordSet::MOST_RANGES);
constexpr std::uint64_t UNIT_MASK = (std::uint64_t(1) << UNIT_BITS) - 1;
constexpr std::size_t LONGEST_PROBE = 64;
constexpr int INITIAL_BITS = 16;
// A store is blocks of BLOCK bytes, mapped as they are needed, so that a
// range of few words costs what it holds; a record never straddles two unless
// it is larger than one, when it gets whole blocks of its own, mapped as one.
// A block is a huge page, as the kernel places a mapping of one, and in huge
// pages but the first: every word's probe reads a record, and in small pages
// a large set's records miss the TLB at nearly every word; a range of few
// words still fills its first block a small page at a time.
constexpr std::size_t BLOCK = HUGE_PAGE;
// The blocks a store's directory names: as many as a slot's units reach, or
// where size_t has 32 bits, as the address space holds.
constexpr std::uint64_t STORE_LIMIT =
    std::min<std::uint64_t>(std::uint64_t(8) << UNIT_BITS, std::uint64_t(SIZE_MAX) / BLOCK * BLOCK);
constexpr std::size_t DIR_ENTRIES = std::size_t(STORE_LIMIT / BLOCK);
// A record's length that says the rest of its block is unused.
constexpr std::uint64_t SKIP = ~std::uint64_t(0);
// The position of a range's first word: the range, then the word's place in it.
constexpr int RANGE_SHIFT = 48;
// New words a range holds back before it adds them to the table's load, so
// that the count's line moves between cores once per so many: the ranges'
// unpublished words stay few against the quarter of the table that growth
// leaves free.
constexpr std::size_t PUBLISH_EVERY = 256;

std::size_t round8(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// A word in a store: its first position, its length, then its bytes, at least
// READ_PAST_WORD of them, so that a short word compares in two loads that
// never read another record, which its range may be writing.
struct SharedWordSet::Range::Record {
  std::atomic<std::uint64_t> first;
  std::uint64_t len;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  static std::size_t size(std::size_t len) { return HEADER + std::max(round8(len), READ_PAST_WORD); }
  static constexpr std::size_t HEADER = 16;
  // The record at `p`, which a store places at a multiple of eight bytes.
  static Record* in(char* p) { return static_cast<Record*>(static_cast<void*>(p)); }
};

static_assert(sizeof(std::atomic<std::uint64_t>) == 8);

struct SharedWordSet::Table {
  explicit Table(int b) : bits(b), bytes(slot_table_bytes(b)) {
    if (bytes >= HUGE_PAGE) bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = map_pages(bytes);
    if (bytes >= HUGE_PAGE) advise_huge_pages(p, bytes);
    // Zero pages are empty slots.
    slots = static_cast<std::atomic<std::uint64_t>*>(p);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { unmap_pages(slots, bytes); }
  std::size_t capacity() const { return std::size_t(1) << bits; }
  std::size_t home(std::uint64_t hash) const { return std::size_t(hash >> (64 - bits)); }

  std::atomic<std::uint64_t>* slots;
  int bits;
  std::size_t bytes;
};

bool ranges_share_a_set(std::size_t count, bool record_lines) {
  constexpr std::size_t OWN_SETS_UP_TO = 4;
  return count > OWN_SETS_UP_TO && count <= SharedWordSet::MOST_RANGES && !record_lines;
}

SharedWordSet::SharedWordSet(std::size_t ranges, std::uint64_t seed, int initial_bits) : seed_(seed) {
  if (ranges == 0 || ranges > MOST_RANGES) throw std::length_error("more ranges than a shared word set takes");
  // A table with room for every range's unpublished words in the quarter
  // that growth leaves free, twice over.
  int bits = initial_bits != 0 ? initial_bits : INITIAL_BITS;
  while ((std::size_t(1) << bits) < 8 * ranges * PUBLISH_EVERY) ++bits;
  table_.store(new Table(bits));
  ranges_.reserve(ranges);
  try {
    for (std::size_t k = 0; k < ranges; ++k) ranges_.push_back(new Range(*this, k));
  } catch (...) {
    for (Range* r : ranges_) delete r;
    delete table_.load();
    throw;
  }
  for (const Range* r : ranges_) dirs_.push_back(r->dir_);
}

SharedWordSet::Range::Record* SharedWordSet::record_of(std::uint64_t slot) const {
  const std::uint64_t at = ((slot & UNIT_MASK) - 1) * 8;
  return Range::Record::in(dirs_[(slot >> UNIT_BITS) & (MOST_RANGES - 1)][at / BLOCK] + at % BLOCK);
}

SharedWordSet::~SharedWordSet() {
  overflow_.clear();
  for (Range* r : ranges_) delete r;
  delete table_.load();
}

SharedWordSet::Range::Range(SharedWordSet& set, std::size_t index) : set_(set), index_(index) {
  dir_ = static_cast<char**>(map_pages(DIR_ENTRIES * sizeof(char*)));
}

SharedWordSet::Range::~Range() {
  release();
  if (dir_ != nullptr) unmap_pages(dir_, DIR_ENTRIES * sizeof(char*));
}

void SharedWordSet::Range::release() {
  for (const auto& [p, bytes] : maps_) unmap_pages(p, bytes);
  maps_.clear();
  std::vector<Record*>().swap(lowered_);
}

SharedWordSet::Range::Record* SharedWordSet::Range::record_at(std::uint64_t unit) const {
  const std::uint64_t at = unit * 8;
  return Record::in(dir_[at / BLOCK] + at % BLOCK);
}

// Writes the word into a record at the end of the store, where it waits until
// a slot takes it; a word that loses its slot to the same word leaves the
// record to be written over by the next.
SharedWordSet::Range::Record* SharedWordSet::Range::stage(const PendingWord& w, std::uint64_t position) {
  if (staged_ != nullptr) return staged_;
  const std::size_t bytes = Record::size(w.len);
  std::uint64_t at = used_ * 8;
  const auto skip_rest = [&] {
    if (BLOCK - at % BLOCK >= Record::HEADER) Record::in(dir_[at / BLOCK] + at % BLOCK)->len = SKIP;
    at = (at / BLOCK + 1) * BLOCK;
  };
  if (at + bytes > STORE_LIMIT) throw std::length_error("a range's words exceed 8 GiB");
  if (bytes <= BLOCK) {
    if (dir_[at / BLOCK] != nullptr && at % BLOCK + bytes > BLOCK) skip_rest();
  } else {
    while (at < STORE_LIMIT && dir_[at / BLOCK] != nullptr) skip_rest();
  }
  if ((at + bytes) / 8 >= UNIT_MASK || at + bytes > STORE_LIMIT) throw std::length_error("a range's words exceed 8 GiB");
  if (dir_[at / BLOCK] == nullptr) {
    const std::size_t blocks = (bytes + BLOCK - 1) / BLOCK;
    maps_.reserve(maps_.size() + 1);
    char* const p = static_cast<char*>(map_pages(blocks * BLOCK));
    maps_.emplace_back(p, blocks * BLOCK);
    if (at != 0) advise_huge_pages(p, blocks * BLOCK);
    for (std::size_t b = 0; b < blocks; ++b) dir_[at / BLOCK + b] = p + b * BLOCK;
  }
  used_ = at / 8;
  Record* const r = Record::in(dir_[at / BLOCK] + at % BLOCK);
  r->first.store(position, std::memory_order_relaxed);
  r->len = w.len;
  std::memcpy(r->bytes(), w.word, w.len);
  staged_ = r;
  staged_units_ = bytes / 8;
  return r;
}

void SharedWordSet::Range::commit() {
  used_ += staged_units_;
  staged_ = nullptr;
}

// A range lowers a word's first position at most once: its own positions only
// grow, so a later meeting finds the position its earlier one left, or lower.
void SharedWordSet::Range::lower(Record* r, std::uint64_t position) {
  std::uint64_t cur = r->first.load(std::memory_order_relaxed);
  while (position < cur) {
    if (r->first.compare_exchange_weak(cur, position, std::memory_order_relaxed)) {
      lowered_.push_back(r);
      return;
    }
  }
}

SharedWordSet::Range::Record* SharedWordSet::find_in_overflow(std::string_view w) {
  const std::lock_guard<std::mutex> lock(overflow_mutex_);
  const auto it = overflow_.find(w);
  return it != overflow_.end() ? it->second : nullptr;
}

bool SharedWordSet::Range::insert_one(const Table* t, const PendingWord& w, std::uint64_t position) {
  // A record staged for the word before, which found it after all, is written over.
  staged_ = nullptr;
  const std::uint64_t tag = w.hash >> (64 - TAG_BITS);
  const std::size_t mask = t->capacity() - 1;
  std::size_t i = t->home(w.hash);
  for (std::size_t step = 0; step < LONGEST_PROBE; ++step, i = (i + 1) & mask) {
    std::uint64_t s = t->slots[i].load(std::memory_order_acquire);
    if (s == 0) {
      // A word the last growth put in the overflow may have room here now.
      if (set_.overflow_used_.load(std::memory_order_acquire)) {
        if (Record* r = set_.find_in_overflow(std::string_view(w.word, w.len))) {
          lower(r, position);
          return false;
        }
      }
      // The staged record is the one at the end of the store.
      stage(w, position);
      const std::uint64_t mine = tag << (64 - TAG_BITS) | std::uint64_t(index_) << UNIT_BITS | (used_ + 1);
      if (t->slots[i].compare_exchange_strong(s, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
        commit();
        return true;
      }
      // Lost to another range: the slot may now hold this very word.
    }
    if ((s >> (64 - TAG_BITS)) != tag) continue;
    Record* const r = set_.record_of(s);
    if (r->len != w.len) continue;
    ++compared_;
    if (w.len <= 16 ? same_padded(r->bytes(), w.word, w.len) : same_bytes(r->bytes(), w.word, w.len)) {
      lower(r, position);
      return false;
    }
  }
  const std::lock_guard<std::mutex> lock(set_.overflow_mutex_);
  const auto it = set_.overflow_.find(std::string_view(w.word, w.len));
  if (it != set_.overflow_.end()) {
    lower(it->second, position);
    return false;
  }
  Record* const r = stage(w, position);
  set_.overflow_.emplace(std::string(w.word, w.len), r);
  commit();
  set_.overflow_used_.store(true, std::memory_order_release);
  return true;
}

void SharedWordSet::Range::insert(const PendingWord* batch, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (next_ + n >= std::uint64_t(1) << RANGE_SHIFT) throw std::length_error("more words in a range than a position holds");
    Table* const t = set_.enter(*this);
    const std::size_t stop = t->capacity() / 4 * 3;
    const std::size_t before = set_.size_.load(std::memory_order_relaxed);
    std::size_t added = 0;
    try {
      // The slots of the batch, then the records they name, fetched together.
      for (std::size_t j = i; j < n; ++j) __builtin_prefetch(&t->slots[t->home(batch[j].hash)]);
      for (std::size_t j = i; j < n; ++j) {
        const std::uint64_t s = t->slots[t->home(batch[j].hash)].load(std::memory_order_acquire);
        if (s != 0) __builtin_prefetch(set_.record_of(s));
      }
      // A table three quarters full takes no more until it has grown.
      for (; i < n && unpublished_ + added < PUBLISH_EVERY && before + unpublished_ + added < stop; ++i) {
        const PendingWord& w = batch[i];
        const std::uint64_t position = std::uint64_t(index_) << RANGE_SHIFT | next_++;
        // The usual case first, without the loop: a short repeat in its home
        // slot, which an earlier position has met already.
        const std::uint64_t s = t->slots[t->home(w.hash)].load(std::memory_order_acquire);
        if (s != 0 && (s >> (64 - TAG_BITS)) == (w.hash >> (64 - TAG_BITS)) && w.len <= 16) {
          Record* const r = set_.record_of(s);
          if (r->len == w.len && same_padded(r->bytes(), w.word, w.len)) {
            ++compared_;
            if (position < r->first.load(std::memory_order_relaxed)) lower(r, position);
            continue;
          }
        }
        added += std::size_t(insert_one(t, w, position));
      }
    } catch (...) {
      set_.leave(*this, added, false);
      throw;
    }
    // A range that stopped at three quarters counts all it holds, so that
    // the next batch sees the load and grows the table.
    set_.leave(*this, added, i < n && before + unpublished_ + added >= stop);
  }
}

SharedWordSet::Table* SharedWordSet::enter(Range& r) {
  for (;;) {
    r.in_batch_.store(true, std::memory_order_seq_cst);
    if (!growing_.load(std::memory_order_seq_cst)) {
      Table* const t = table_.load(std::memory_order_acquire);
      if (size_.load(std::memory_order_relaxed) * 2 <= t->capacity()) return t;
      leave(r, 0, false);
      grow(t);
      continue;
    }
    leave(r, 0, false);
    std::unique_lock<std::mutex> lock(grow_mutex_);
    grown_.wait(lock, [&] { return !growing_.load(std::memory_order_seq_cst); });
  }
}

void SharedWordSet::leave(Range& r, std::size_t added, bool publish) {
  r.unpublished_ += added;
  if (publish || r.unpublished_ >= PUBLISH_EVERY) {
    size_.fetch_add(r.unpublished_, std::memory_order_relaxed);
    r.unpublished_ = 0;
  }
  r.in_batch_.store(false, std::memory_order_seq_cst);
  if (growing_.load(std::memory_order_seq_cst)) {
    const std::lock_guard<std::mutex> lock(grow_mutex_);
    grown_.notify_all();
  }
}

// Doubles the table once no range is inside a batch; ranges that come to one
// meanwhile sleep until it is done.
void SharedWordSet::grow(Table* seen) {
  std::unique_lock<std::mutex> lock(grow_mutex_);
  if (growing_.load(std::memory_order_seq_cst)) {
    grown_.wait(lock, [&] { return !growing_.load(std::memory_order_seq_cst); });
    return;
  }
  if (table_.load(std::memory_order_acquire) != seen) return;
  growing_.store(true, std::memory_order_seq_cst);
  try {
    grown_.wait(lock, [&] {
      return std::none_of(ranges_.begin(), ranges_.end(),
                          [](const Range* r) { return r->in_batch_.load(std::memory_order_seq_cst); });
    });
    if (seen->bits + 1 > TAG_BITS) throw std::length_error("more distinct words than the word set can hold");
    auto bigger = std::make_unique<Table>(seen->bits + 1);
    const std::size_t mask = bigger->capacity() - 1;
    for (std::size_t j = 0; j < seen->capacity(); ++j) {
      const std::uint64_t s = seen->slots[j].load(std::memory_order_relaxed);
      if (s == 0) continue;
      // The slots a probe looks at, and no further.
      std::size_t step = 0, i = std::size_t(s >> (64 - bigger->bits));
      for (; step < LONGEST_PROBE && bigger->slots[i].load(std::memory_order_relaxed) != 0; ++step) i = (i + 1) & mask;
      if (step < LONGEST_PROBE) {
        bigger->slots[i].store(s, std::memory_order_relaxed);
        continue;
      }
      Range::Record* const r = record_of(s);
      const std::lock_guard<std::mutex> overflow_lock(overflow_mutex_);
      overflow_.emplace(std::string(r->bytes(), std::size_t(r->len)), r);
      overflow_used_.store(true, std::memory_order_release);
    }
    table_.store(bigger.release(), std::memory_order_release);
    delete seen;
  } catch (...) {
    growing_.store(false, std::memory_order_seq_cst);
    grown_.notify_all();
    throw;
  }
  growing_.store(false, std::memory_order_seq_cst);
  grown_.notify_all();
}

std::size_t SharedWordSet::size() const { return size_.load(); }

std::size_t SharedWordSet::overflowed() const {
  const std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(overflow_mutex_));
  return overflow_.size();
}

std::size_t SharedWordSet::capacity() const {
  const Table* t = table_.load();
  return t != nullptr ? t->capacity() : 0;
}

// Range k's words: those it holds whose first position is still its own, in
// its store's order, merged by position with those it lowered that are still
// its own. A range lowers only later ranges' words, so no range's words need
// an earlier range's store.
Words SharedWordSet::range_words(std::size_t k) {
  Range& r = *ranges_[k];
  Words out;
  const std::uint64_t end = r.used_ * 8;
  std::uint64_t at = 0;
  // The next record of the store whose first position is in range k.
  const auto next_own = [&]() -> Range::Record* {
    while (at < end) {
      if (BLOCK - at % BLOCK < Range::Record::HEADER) {
        at = (at / BLOCK + 1) * BLOCK;
        continue;
      }
      Range::Record* const rec = r.record_at(at / 8);
      if (rec->len == SKIP) {
        at = (at / BLOCK + 1) * BLOCK;
        continue;
      }
      at += Range::Record::size(std::size_t(rec->len));
      if ((rec->first.load(std::memory_order_relaxed) >> RANGE_SHIFT) == k) return rec;
    }
    return nullptr;
  };
  std::size_t l = 0;
  const auto next_lowered = [&]() -> Range::Record* {
    while (l < r.lowered_.size()) {
      Range::Record* const rec = r.lowered_[l++];
      if ((rec->first.load(std::memory_order_relaxed) >> RANGE_SHIFT) == k) return rec;
    }
    return nullptr;
  };
  const auto append = [&](Range::Record* rec) {
    if (out.count++ != 0) out.joined.push_back(',');
    out.joined.append(rec->bytes(), std::size_t(rec->len));
  };
  Range::Record* a = next_own();
  Range::Record* b = next_lowered();
  while (a != nullptr || b != nullptr) {
    if (b == nullptr ||
        (a != nullptr && a->first.load(std::memory_order_relaxed) < b->first.load(std::memory_order_relaxed))) {
      append(a);
      a = next_own();
    } else {
      append(b);
      b = next_lowered();
    }
  }
  return out;
}

// The ranges' words are gathered on as many threads as there are, since
// nearly every word of a large set is a miss on its record, then joined.
Words SharedWordSet::take_words() {
  delete table_.exchange(nullptr);
  overflow_.clear();
  std::vector<Words> parts(ranges_.size());
  on_threads(usable_threads(), ranges_.size(), [&](std::size_t k) { parts[k] = range_words(k); });
  for (Range* r : ranges_) r->release();
  Words out;
  std::size_t bytes = 0;
  for (const Words& part : parts) bytes += part.joined.size() + 1;
  out.joined.reserve(bytes);
  for (Words& part : parts) {
    if (part.count == 0) continue;
    if (out.count != 0) out.joined.push_back(',');
    out.joined += part.joined;
    out.count += part.count;
    std::string().swap(part.joined);
  }
  return out;
}

}  // namespace tidy
