// How the words of ranges collected apart end as one: each later range's words
// are looked up in the first range's set, and the new ones appended after the
// words so far, in order, so that a word two ranges hold keeps its earlier
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "word_set.h"
#include "words.h"

namespace tidy {

class Merge {
 public:
  // `vocab` holds the words of `words`, the first range's.
  Merge(WordSet& vocab, Words& words) : vocab_(vocab), words_(words) {}

  // Adds `later`, the words (joined by commas, with READ_PAST_WORD readable
  // bytes past their end) of a range that follows, to the set and, the new
  // ones, to the words; `lines`, where given, holds the line of each, to which
  // `lines_before` is added.
  void insert(std::string_view later, const std::uint64_t* lines, std::uint64_t lines_before);

  // As insert, for the last range: its words are looked up on two cores,
  // each half marking the words new to it in a bit string, and the new words
  // are then appended in order. They take no place in the set, which is done
  // with.
  void append(std::string_view later, const std::uint64_t* lines, std::uint64_t lines_before);

 private:
  std::size_t find_new(std::string_view words, std::size_t from, std::size_t to,
                       std::vector<std::uint64_t>& fresh) const;
  void append_marked(std::string_view words, std::size_t from, std::size_t to,
                     const std::vector<std::uint64_t>& fresh, const std::uint64_t* lines,
                     std::uint64_t lines_before);

  WordSet& vocab_;
  Words& words_;
};

}  // namespace tidy
