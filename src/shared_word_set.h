// One set of words for all the ranges of a text, each range inserting from a
// thread of its own, so that each distinct word is held once however many
// ranges meet it. Open addressing with linear probing and compare-and-swap,
// the probe bounded as in WordSet, with an overflow behind a mutex for the
// words that share a hash past it. Each word keeps its first position (range,
// then the word's place in it), lowered by an atomic minimum when an earlier
// range meets it; the words come out in order of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collect.h"
#include "os/memory.h"
#include "word_hash.h"
#include "word_set.h"

namespace tidy {

// Whether `count` ranges collect into one shared set rather than a set each,
// merged after. A set each measured faster on every corpus of bench/run at
// four ranges (a shared set's lines move between the cores), but each costs
// the memory of its words: beyond four, memory would grow with the ranges,
// and they share one. Lines (`record_lines`) are kept by a set each only.
class SharedWordSet;
bool ranges_share_a_set(std::size_t count, bool record_lines);

class SharedWordSet {
 public:
  // The most ranges one set takes: a slot names its word's range in this many
  // bits' worth.
  static constexpr std::size_t MOST_RANGES = 128;

  // A set for `ranges` ranges; `initial_bits` (0: the usual) sizes the first
  // table, which tests make small so that it grows while the ranges insert.
  explicit SharedWordSet(std::size_t ranges, std::uint64_t seed = hash_seed(), int initial_bits = 0);
  SharedWordSet(const SharedWordSet&) = delete;
  SharedWordSet& operator=(const SharedWordSet&) = delete;
  ~SharedWordSet();

  std::uint64_t seed() const { return seed_; }

 private:
  struct Table;

 public:

  // One range's way in: used by one thread at a time, the ranges' words given
  // to it in order.
  class alignas(CACHE_LINE) Range {
   public:
    // Inserts the batch's words, each at the range's next position; hashes as
    // hash_word<true> with the set's seed, READ_PAST_WORD bytes readable past
    // each word.
    void insert(const PendingWord* batch, std::size_t n);
    // How many stored words have been compared byte for byte with another.
    std::size_t compared() const { return compared_; }

   private:
    friend class SharedWordSet;
    struct Record;
    Range(SharedWordSet& set, std::size_t index);
    ~Range();
    bool insert_one(const Table* t, const PendingWord& w, std::uint64_t position);
    void lower(Record* r, std::uint64_t position);
    Record* stage(const PendingWord& w, std::uint64_t position);
    void commit();
    Record* record_at(std::uint64_t unit) const;
    void release();

    SharedWordSet& set_;
    const std::size_t index_;
    // Whether the range is inside a batch, which growth waits out.
    std::atomic<bool> in_batch_{false};
    std::uint64_t next_ = 0;
    std::size_t compared_ = 0;
    // New words not yet in the set's count.
    std::size_t unpublished_ = 0;
    // Where its words are: blocks of BLOCK bytes, the first `used_` of them in
    // use, each word a record that never moves. `staged_` is the record at
    // `used_` that a word not yet in the set waits in.
    char** dir_ = nullptr;
    std::uint64_t used_ = 0;
    Record* staged_ = nullptr;
    std::uint64_t staged_units_ = 0;
    std::vector<std::pair<void*, std::size_t>> maps_;
    // The records of other ranges' words whose first position this range
    // lowered, in its order.
    std::vector<Record*> lowered_;
  };

  Range& range(std::size_t k) { return *ranges_[k]; }

  // Once every range is done: the words in order of first position, joined by
  // commas. Frees the set as it goes; nothing may be asked of it after.
  Words take_words();

  // How many distinct words are held (but for a few hundred that each range
  // has yet to count), and how many of them in the overflow.
  std::size_t size() const;
  std::size_t overflowed() const;
  // The slots in the table now, for tests of its growth.
  std::size_t capacity() const;

 private:
  Table* enter(Range& r);
  void leave(Range& r, std::size_t added, bool publish);
  void grow(Table* seen);
  Range::Record* find_in_overflow(std::string_view w);
  Range::Record* record_of(std::uint64_t slot) const;
  Words range_words(std::size_t k);

  const std::uint64_t seed_;
  std::vector<Range*> ranges_;
  // Each range's block directory, apart from the range, whose line its own
  // thread writes at every batch: read by every range at every word.
  std::vector<char**> dirs_;
  // Read at every batch, written at each growth only: apart from the count,
  // which the ranges write as they find new words.
  alignas(CACHE_LINE) std::atomic<Table*> table_;
  std::atomic<bool> growing_{false};
  // The words held, but for those the ranges hold back (PUBLISH_EVERY).
  alignas(CACHE_LINE) std::atomic<std::size_t> size_{0};
  alignas(CACHE_LINE) std::mutex grow_mutex_;
  std::condition_variable grown_;
  std::atomic<bool> overflow_used_{false};
  std::mutex overflow_mutex_;
  std::map<std::string, Range::Record*, std::less<>> overflow_;
};

}  // namespace tidy
