// The protocol by which two collectors, each on a core of its own and each on
// a half of the text, end as one: the first looks up the second's words in its
// own set, as they come and then all the rest, and appends the new ones after
// its own, in order, so that a word both hold keeps its earlier place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "word_set.h"
#include "words.h"

namespace tidy {

// How far a collector on another core has got: its words up to `size` are all
// in, joined by commas from `data`, which never moves; `done` once it has
// finished, or failed.
struct Progress {
  std::atomic<const char*> data{nullptr};
  std::atomic<std::size_t> size{0};
  std::atomic<bool> done{false};
};

// Marks `progress` done when it goes out of scope, however it does.
struct MarkDone {
  Progress& progress;
  ~MarkDone() { progress.done.store(true, std::memory_order_release); }
};

class Merge {
 public:
  // `vocab` holds the words of `words`, the first half's; from here on it is
  // only read.
  Merge(const WordSet& vocab, Words& words) : vocab_(vocab), words_(words) {}

  // Looks up the words of the later collector, which runs on the other core,
  // as it reports them, until it is done; returns where its first word not
  // looked up starts, and marks in `fresh` which of those before are new. Only
  // words that READ_PAST_WORD more reported bytes follow are taken, so nothing
  // is read that it may still be writing.
  std::size_t look_up_while_running(const Progress& later, std::vector<std::uint64_t>& fresh) const;

  // Adds `later`, the words (joined by commas, with READ_PAST_WORD readable
  // bytes past their end) collected from the text that follows, after the
  // first half's own. `looked_up` marks, in order, which of the words before
  // `from` are new. The rest are looked up on two cores, each half marking the
  // words new to it in a bit string, and the new words are then appended in
  // order. They need no place in the set, which is done with.
  void append(std::string_view later, std::size_t from, const std::vector<std::uint64_t>& looked_up);

 private:
  void find_new(std::string_view words, std::size_t from, std::size_t to, std::vector<std::uint64_t>& fresh,
                std::size_t& index) const;
  void append_marked(std::string_view words, std::size_t from, std::size_t to,
                     const std::vector<std::uint64_t>& fresh);

  const WordSet& vocab_;
  Words& words_;
};

}  // namespace tidy
