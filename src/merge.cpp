// Merging the words of later ranges into the first's: lookups in the earlier
// ranges' sets a batch at a time, as collection probes, marking new words in a
// bit string, then the new words appended in runs, in order.
#include "merge.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared_word_set.h"
#include "threads.h"
#include "word_hash.h"

namespace tidy {
namespace {

constexpr std::size_t BATCH = 32;
// Below this many bytes of words, looking them up on two cores costs more than
// it saves.
constexpr std::size_t SPLIT_FROM = 64 * 1024;

// The end of the word that starts at words[p], before words[to] at the latest.
std::size_t word_end(std::string_view words, std::size_t p, std::size_t to) {
  const void* comma = std::memchr(words.data() + p, ',', to - p);
  return comma != nullptr ? std::size_t(static_cast<const char*>(comma) - words.data()) : to;
}

// Hashes the next words of words[p, to) into `batch` for `set`, at most
// BATCH; returns how many, and advances `p`.
std::size_t next_batch(const WordSet& set, std::string_view words, std::size_t& p, std::size_t to,
                       PendingWord* batch) {
  std::size_t n = 0;
  for (; n < BATCH && p < to; ++n) {
    const std::size_t stop = word_end(words, p, to);
    batch[n] = {words.data() + p, stop - p, set.hash<true>(words.data() + p, stop - p)};
    p = stop + 1;
  }
  return n;
}

}  // namespace

std::size_t mark_unseen(std::span<const SeenIn> earlier, std::string_view words, std::size_t from, std::size_t to,
                        std::vector<std::uint64_t>& unseen) {
  unseen.assign((to - from) / 64 + 1, 0);
  std::size_t looked = 0;
  for (std::size_t p = from; p < to;) {
    // The batch's words, hashed for the last set, which looks first, and
    // those still unseen.
    PendingWord found[BATCH];
    const std::size_t n = next_batch(*earlier.back().set, words, p, to, found);
    looked += n;
    PendingWord batch[BATCH];
    std::size_t left = n;
    std::size_t index[BATCH];
    for (std::size_t i = 0; i < n; ++i) index[i] = i;
    for (std::size_t j = earlier.size(); j-- > 0 && left > 0;) {
      const WordSet& set = *earlier[j].set;
      for (std::size_t i = 0; i < left; ++i) {
        const PendingWord& w = found[index[i]];
        batch[i] = {w.word, w.len, j + 1 == earlier.size() ? w.hash : set.hash<true>(w.word, w.len)};
      }
      set.prefetch_batch(earlier[j].store, batch, left);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < left; ++i) {
        if (!set.contains(earlier[j].store, batch[i].word, batch[i].len, batch[i].hash)) index[kept++] = index[i];
      }
      left = kept;
    }
    for (std::size_t i = 0; i < left; ++i) {
      const std::size_t at = std::size_t(found[index[i]].word - words.data()) - from;
      unseen[at / 64] |= std::uint64_t(1) << (at % 64);
    }
  }
  return looked;
}

void Merge::append_unseen(std::string_view later, std::size_t from, std::size_t to,
                          const std::vector<std::uint64_t>& unseen, const std::uint64_t* lines,
                          std::uint64_t lines_before) {
  append_marked(
      later, from, to,
      [&](std::size_t, std::size_t at) { return (unseen[(at - from) / 64] >> ((at - from) % 64) & 1) != 0; }, lines,
      lines_before);
}

void Merge::append(const WordSet& later_set, std::size_t later_count, std::string_view later,
                   const std::uint64_t* lines, std::uint64_t lines_before) {
  if (words_.count < later_count) {
    append_looking_back(later_set, later, lines, lines_before);
    return;
  }
  // In two halves: the first ends at the cut, and the second starts after its
  // comma.
  const std::size_t cut = later.find(',', later.size() / 2);
  const bool split = cut != std::string_view::npos && later.size() >= SPLIT_FROM;
  const std::size_t first_end = split ? cut : later.size();
  const std::size_t second_start = split ? cut + 1 : later.size();
  std::vector<std::uint64_t> fresh_first, fresh_second;
  std::size_t first_words = 0;
  if (split) {
    on_two_cores([&] { first_words = find_new(later, 0, first_end, fresh_first); },
                 [&] { find_new(later, second_start, later.size(), fresh_second); });
  } else {
    find_new(later, 0, first_end, fresh_first);
  }
  const auto marked = [](const std::vector<std::uint64_t>& fresh) {
    return [&fresh](std::size_t index, std::size_t) { return (fresh[index / 64] >> (index % 64) & 1) != 0; };
  };
  append_marked(later, 0, first_end, marked(fresh_first), lines, lines_before);
  if (split) {
    append_marked(later, second_start, later.size(), marked(fresh_second),
                  lines == nullptr ? nullptr : lines + first_words, lines_before);
  }
}

// As append, looking up the words so far in the last range's set instead:
// each one found there marks where it starts in `later`, and the words of
// `later` unmarked are the new ones.
void Merge::append_looking_back(const WordSet& later_set, std::string_view later, const std::uint64_t* lines,
                                std::uint64_t lines_before) {
  std::string& joined = words_.joined;
  const std::size_t size = joined.size();
  // The padding that a batch's hashes and comparisons may read.
  joined.append(READ_PAST_WORD, '\0');
  const std::string_view so_far = std::string_view(joined).substr(0, size);
  const std::size_t cut = so_far.find(',', size / 2);
  const bool split = cut != std::string_view::npos && size >= SPLIT_FROM;
  // One bit string for each half: both are written at once.
  std::vector<std::uint64_t> old_first(later.size() / 64 + 1), old_second(split ? later.size() / 64 + 1 : 0);
  if (split) {
    on_two_cores([&] { find_old(later_set, later, so_far, 0, cut, old_first); },
                 [&] { find_old(later_set, later, so_far, cut + 1, size, old_second); });
  } else {
    find_old(later_set, later, so_far, 0, size, old_first);
  }
  joined.resize(size);
  append_marked(
      later, 0, later.size(),
      [&](std::size_t, std::size_t at) {
        const std::uint64_t bit = std::uint64_t(1) << (at % 64);
        return ((old_first[at / 64] | (split ? old_second[at / 64] : 0)) & bit) == 0;
      },
      lines, lines_before);
}

// Marks in `old`, by where each starts in `later`, the words of
// words[from, to) (joined by commas, with READ_PAST_WORD readable bytes past
// `to`) that `later_set`, the set of `later`, holds.
void Merge::find_old(const WordSet& later_set, std::string_view later, std::string_view words, std::size_t from,
                     std::size_t to, std::vector<std::uint64_t>& old) const {
  PendingWord batch[BATCH];
  for (std::size_t p = from; p < to;) {
    const std::size_t n = next_batch(later_set, words, p, to, batch);
    later_set.prefetch_batch(later, batch, n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = later_set.find(later, batch[i].word, batch[i].len, batch[i].hash);
      if (at != std::string_view::npos) old[at / 64] |= std::uint64_t(1) << (at % 64);
    }
  }
}

// Marks in `fresh`, bit 0 for the word looked up first and so on, which words
// of words[from, to) (joined by commas, with READ_PAST_WORD readable bytes
// past `to`) the set lacks; returns how many words it looked up.
std::size_t Merge::find_new(std::string_view words, std::size_t from, std::size_t to,
                            std::vector<std::uint64_t>& fresh) const {
  PendingWord batch[BATCH];
  std::size_t index = 0;
  for (std::size_t p = from; p < to;) {
    const std::size_t n = next_batch(set_, words, p, to, batch);
    set_.prefetch_batch(words_.joined, batch, n);
    for (std::size_t i = 0; i < n; ++i, ++index) {
      const PendingWord& w = batch[i];
      const bool is_new = !set_.contains(words_.joined, w.word, w.len, w.hash);
      if (index % 64 == 0) fresh.push_back(0);
      fresh.back() |= std::uint64_t(is_new) << (index % 64);
    }
  }
  return index;
}

// Appends the words of words[from, to) that `is_new` takes, given each one's
// index from `from` and where it starts: a run of them at a time, commas and
// all, as they stand together in `words`.
template <class IsNew>
void Merge::append_marked(std::string_view words, std::size_t from, std::size_t to, const IsNew& is_new,
                          const std::uint64_t* lines, std::uint64_t lines_before) {
  std::size_t index = 0, run = 0, run_words = 0;
  const auto end_run = [&](std::size_t end) {
    if (run_words == 0) return;
    if (words_.count != 0) words_.joined.push_back(',');
    words_.joined.append(words.data() + run, end - run);
    words_.count += run_words;
    run_words = 0;
  };
  std::size_t p = from;
  for (; p < to; ++index) {
    const std::size_t stop = word_end(words, p, to);
    if (is_new(index, p)) {
      if (run_words++ == 0) run = p;
      if (lines != nullptr) words_.lines.push_back(lines[index] + lines_before);
    } else {
      end_run(p - 1);
    }
    p = stop + 1;
  }
  end_run(p - 1);
}

Words merge_ranges(std::vector<WordCollector>& ranges) {
  if (ranges.empty()) return {};
  WordCollector& first = ranges[0];
  if (ranges.size() == 1) return std::move(first.words());
  Merge merge(first.word_set(), first.words());
  std::uint64_t lines_before = first.line_ends();
  // The words of each later range, without the padding that a batch's hashes
  // and comparisons may read past them.
  std::vector<std::string_view> later(ranges.size());
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    std::string& joined = ranges[k].words().joined;
    joined.append(READ_PAST_WORD, '\0');
    later[k] = std::string_view(joined).substr(0, joined.size() - READ_PAST_WORD);
  }
  const auto lines_of = [&](std::size_t k) {
    const Words& w = ranges[k].words();
    return w.lines.empty() ? nullptr : w.lines.data();
  };
  if (ranges.size() == 2) {
    merge.append(ranges[1].word_set(), ranges[1].words().count, later[1], lines_of(1),
                 lines_before);
    return std::move(first.words());
  }
  // Which words of each later range no earlier one holds, decided for all
  // of them at once from the ranges' own sets, none of which changes: parts
  // of the ranges, cut at commas, on as many threads as there are.
  std::vector<SeenIn> seen(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    seen[k] = {&ranges[k].word_set(), k == 0 ? std::string_view(first.words().joined) : later[k]};
  }
  struct Part {
    std::size_t range, from, to, words = 0;
    std::vector<std::uint64_t> unseen;
  };
  std::vector<Part> parts;
  constexpr std::size_t PART = 256 * 1024;
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    for (std::size_t from = 0; from < later[k].size();) {
      std::size_t to = from + PART < later[k].size() ? later[k].find(',', from + PART) : std::string_view::npos;
      if (to == std::string_view::npos) to = later[k].size();
      parts.push_back({k, from, to, 0, {}});
      from = to + 1;
    }
  }
  on_threads(usable_threads(), parts.size(), [&](std::size_t i) {
    Part& part = parts[i];
    part.words = mark_unseen(std::span<const SeenIn>(seen.data(), part.range), later[part.range], part.from, part.to,
                             part.unseen);
  });
  std::size_t range = 1, words_before = 0;
  for (Part& part : parts) {
    for (; range < part.range; ++range) {
      // Its memory back before the next range's words grow the result.
      lines_before += ranges[range].line_ends();
      ranges[range].release();
      words_before = 0;
    }
    const std::uint64_t* lines = lines_of(range);
    merge.append_unseen(later[range], part.from, part.to, part.unseen, lines == nullptr ? nullptr : lines + words_before,
                        lines_before);
    words_before += part.words;
    std::vector<std::uint64_t>().swap(part.unseen);
  }
  return std::move(first.words());
}


RangeCollection::RangeCollection(const CollectOptions& options, std::span<const std::size_t> expected,
                                 WordCollector* first) {
  const std::size_t count = expected.size();
  if (first == nullptr && ranges_share_a_set(count, options.record_lines)) {
    shared_ = std::make_unique<SharedWordSet>(count);
  }
  collectors_.reserve(count);
  if (first != nullptr) collectors_.push_back(std::move(*first));
  for (std::size_t k = collectors_.size(); k < count; ++k) {
    if (shared_) {
      collectors_.emplace_back(options, *shared_, k);
    } else {
      collectors_.emplace_back(options, expected[k]);
    }
  }
}

RangeCollection::~RangeCollection() = default;

Words RangeCollection::words() { return shared_ ? shared_->take_words() : merge_ranges(collectors_); }

}  // namespace tidy
