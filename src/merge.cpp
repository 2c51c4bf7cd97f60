// Merging the words of the text's second half into the first's: lookups in the
// first half's set, on both cores, marking new words in a bit string, then the
// new words appended in runs, in order.
#include "merge.h"

#include <cstring>

#include "two_cores.h"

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

}  // namespace

std::size_t Merge::look_up_while_running(const Progress& later, std::vector<std::uint64_t>& fresh) const {
  // Enough words at a time that a round is worth its own overhead.
  constexpr std::size_t ROUND = 4096;
  std::size_t from = 0, index = 0;
  for (;;) {
    // Read before the size, so that a collector done by then has reported all.
    const bool done = later.done.load(std::memory_order_acquire);
    const std::size_t size = later.size.load(std::memory_order_acquire);
    if (size >= from + ROUND + READ_PAST_WORD) {
      const char* const data = later.data.load(std::memory_order_relaxed);
      const std::size_t to = std::string_view(data, size - READ_PAST_WORD).rfind(',');
      if (to != std::string_view::npos && to >= from) {
        find_new(std::string_view(data, size), from, to, fresh, index);
        from = to + 1;
        continue;
      }
    }
    if (done) return from;
    spin_pause();
  }
}

void Merge::append(std::string_view later, std::size_t from, const std::vector<std::uint64_t>& looked_up) {
  // The words from `from` on, in two halves: the first ends at the cut, and
  // the second starts after its comma.
  const std::size_t cut =
      from < later.size() ? later.find(',', from + (later.size() - from) / 2) : std::string_view::npos;
  const bool split = cut != std::string_view::npos && later.size() - from >= SPLIT_FROM;
  const std::size_t first_end = split ? cut : later.size();
  const std::size_t second_start = split ? cut + 1 : later.size();
  std::vector<std::uint64_t> fresh_first, fresh_second;
  std::size_t first_index = 0, second_index = 0;
  if (split) {
    on_two_cores([&] { find_new(later, from, first_end, fresh_first, first_index); },
                 [&] { find_new(later, second_start, later.size(), fresh_second, second_index); });
  } else {
    find_new(later, from, first_end, fresh_first, first_index);
  }
  if (from > 0) append_marked(later, 0, from - 1, looked_up);
  append_marked(later, from, first_end, fresh_first);
  append_marked(later, second_start, later.size(), fresh_second);
}

// Marks in `fresh`, bit `index` for the word looked up first and so on, which
// words of words[from, to) (joined by commas, with READ_PAST_WORD readable
// bytes past `to`) the first half lacks; a batch at a time, as collection
// probes. Advances `index`.
void Merge::find_new(std::string_view words, std::size_t from, std::size_t to, std::vector<std::uint64_t>& fresh,
                     std::size_t& index) const {
  PendingWord batch[BATCH];
  for (std::size_t p = from; p < to;) {
    std::size_t n = 0;
    for (; n < BATCH && p < to; ++n) {
      const std::size_t stop = word_end(words, p, to);
      batch[n] = {words.data() + p, stop - p, hash_word<true>(words.data() + p, stop - p)};
      p = stop + 1;
    }
    vocab_.prefetch_batch(words_.joined, batch, n);
    for (std::size_t i = 0; i < n; ++i, ++index) {
      const PendingWord& w = batch[i];
      const bool is_new = !vocab_.contains(words_.joined, w.word, w.len, w.hash);
      if (index % 64 == 0) fresh.push_back(0);
      fresh.back() |= std::uint64_t(is_new) << (index % 64);
    }
  }
}

// Appends the words of words[from, to) that `fresh` marks: a run of them at
// a time, commas and all, as they stand together in `words`.
void Merge::append_marked(std::string_view words, std::size_t from, std::size_t to,
                          const std::vector<std::uint64_t>& fresh) {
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
    if ((fresh[index / 64] >> (index % 64) & 1) != 0) {
      if (run_words++ == 0) run = p;
    } else {
      end_run(p - 1);
    }
    p = stop + 1;
  }
  end_run(p - 1);
}

}  // namespace tidy
