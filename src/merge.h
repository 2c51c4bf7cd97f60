// How the words of ranges collected apart end as one: each later range's words
// that no earlier range holds are appended after the words so far, in order,
// so that a word two ranges hold keeps its earlier place. No set is built for
// the whole: the ranges' own sets decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "word_set.h"
#include "collect.h"

namespace tidy {

// An earlier range's set and the store its words are in.
struct SeenIn {
  const WordSet* set;
  std::string_view store;
};

// Marks in `unseen`, a bit for each byte of words[from, to) (joined by
// commas, with READ_PAST_WORD readable bytes past `to`), where each word
// starts that none of `earlier` (one set at least) holds; they are looked up
// in the last first, which in a text whose words recur holds the most of
// them. Reads the sets and stores only, so that the later ranges are marked
// at once on as many threads. Returns how many words it looked at.
std::size_t mark_unseen(std::span<const SeenIn> earlier, std::string_view words, std::size_t from, std::size_t to,
                        std::vector<std::uint64_t>& unseen);

class Merge {
 public:
  // `set` holds the words of `words`, the first range's.
  Merge(const WordSet& set, Words& words) : set_(set), words_(words) {}

  // Adds `later`, the words (joined by commas, with READ_PAST_WORD readable
  // bytes past their end) of the range that follows, the last of two, to the
  // words; `lines`, where given, holds the line of each, to which
  // `lines_before` is added. Its own set `later_set` holds its
  // `later_count` words: the new words are marked in a bit string on two
  // cores, each taking half of the lookups, then appended in order. The
  // fewer words are looked up in the other's set: the last range's in the
  // set so far, or where the words so far are fewer (as where the
  // vocabulary grows through the text), those in the last range's set.
  // They take no place in the set, which is done with.
  void append(const WordSet& later_set, std::size_t later_count, std::string_view later,
              const std::uint64_t* lines, std::uint64_t lines_before);

  // Appends the words of later[from, to) that mark_unseen marked in
  // `unseen`, with their lines (from `lines`, the first of them for the word
  // at `from`) where given; the set is not touched.
  void append_unseen(std::string_view later, std::size_t from, std::size_t to, const std::vector<std::uint64_t>& unseen,
                     const std::uint64_t* lines, std::uint64_t lines_before);

 private:
  void append_looking_back(const WordSet& later_set, std::string_view later, const std::uint64_t* lines,
                           std::uint64_t lines_before);
  std::size_t find_new(std::string_view words, std::size_t from, std::size_t to,
                       std::vector<std::uint64_t>& fresh) const;
  void find_old(const WordSet& later_set, std::string_view later, std::string_view words, std::size_t from,
                std::size_t to, std::vector<std::uint64_t>& old) const;
  template <class IsNew>
  void append_marked(std::string_view words, std::size_t from, std::size_t to, const IsNew& is_new,
                     const std::uint64_t* lines, std::uint64_t lines_before);

  const WordSet& set_;
  Words& words_;
};

// The words of consecutive ranges of one text, each collected on its own, as
// one collection of the whole: the first range's words, then each later one's
// that are new, in order; their lines count from the start of the text.
// Empties the collectors.
Words merge_ranges(std::vector<WordCollector>& ranges);

class SharedWordSet;

// The collectors of consecutive ranges of one text, range k expecting about
// expected[k] bytes, and their words as one collection: into one set they
// share where ranges_share_a_set says so, else each into a set of its own,
// merged by merge_ranges. `first`, where given, is range 0's collector,
// already under way, which it takes: every range then has a set of its own.
class RangeCollection {
 public:
  RangeCollection(const CollectOptions& options, std::span<const std::size_t> expected,
                  WordCollector* first = nullptr);
  RangeCollection(const RangeCollection&) = delete;
  RangeCollection& operator=(const RangeCollection&) = delete;
  ~RangeCollection();

  WordCollector& operator[](std::size_t k) { return collectors_[k]; }
  // The words of every range, in order; asked once, once the ranges are done.
  Words words();

 private:
  std::unique_ptr<SharedWordSet> shared_;
  std::vector<WordCollector> collectors_;
};

}  // namespace tidy
