// The word set that every range inserts into at once: the same word raced by
// many threads is held once at its earliest position, words come out in order
// of first position whatever the interleaving, the table grows while others
// insert, and a flood of one hash stays bounded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "seeded_random.h"
#include "shared_word_set.h"

namespace {

// One range's words, each with the padding a set may read past it.
class RangeWords {
 public:
  void add(const std::string& w) {
    starts_.push_back(bytes_.size());
    lens_.push_back(w.size());
    bytes_ += w;
    bytes_.append(tidy::READ_PAST_WORD, '\0');
  }
  // Inserts them into range `k` of `set` in batches of 1 to `most` words,
  // each with `planted` for its hash where that is not 0.
  void insert(tidy::SharedWordSet& set, std::size_t k, std::uint64_t seed, std::size_t most,
              std::uint64_t planted = 0) const {
    tidy::test::Rng rng(seed);
    std::vector<tidy::PendingWord> batch;
    for (std::size_t i = 0; i < starts_.size();) {
      batch.clear();
      const std::size_t n = 1 + rng.below(most);
      for (; i < starts_.size() && batch.size() < n; ++i) {
        const char* w = bytes_.data() + starts_[i];
        batch.push_back({w, lens_[i], planted != 0 ? planted : tidy::hash_word<true>(w, lens_[i], set.seed())});
      }
      set.range(k).insert(batch.data(), batch.size());
    }
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> starts_, lens_;
};

// What the set must give for these ranges: their words in order, each where
// it first appears.
tidy::Words reference_words(const std::vector<std::vector<std::string>>& lists) {
  tidy::Words out;
  std::unordered_set<std::string> seen;
  for (const auto& list : lists) {
    for (const std::string& w : list) {
      if (!seen.insert(w).second) continue;
      if (out.count++ != 0) out.joined += ',';
      out.joined += w;
    }
  }
  return out;
}

// The words "<prefix><a>", or "<prefix><a>-<b>": appended, since GCC 12 warns
// falsely of an overlap in the operator+ chain.
std::string numbered(const char* prefix, std::size_t a, std::size_t b = SIZE_MAX) {
  std::string w = prefix;
  w += std::to_string(a);
  if (b != SIZE_MAX) {
    w += '-';
    w += std::to_string(b);
  }
  return w;
}

std::string random_word(tidy::test::Rng& rng, std::size_t vocab) {
  const std::size_t id = rng.below(vocab);
  // Lengths on both sides of the sixteen bytes that compare in two loads.
  std::string w = numbered("w", id);
  w.append(id % 7 == 0 ? 20 + id % 13 : id % 5, char('a' + id % 26));
  return w;
}

// Runs each range's words on a thread of its own, all started together.
tidy::Words run_ranges(tidy::SharedWordSet& set, const std::vector<std::vector<std::string>>& lists,
                       std::uint64_t seed, std::size_t most_batch, std::size_t* capacity = nullptr) {
  std::vector<RangeWords> words(lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k) {
    for (const std::string& w : lists[k]) words[k].add(w);
  }
  // Every thread waits at the gate until all have come, so that they insert
  // at once. Not std::barrier: its waits, built on atomic waits where the
  // system has no futex (MinGW), can sleep through the last arrival.
  std::mutex gate;
  std::condition_variable all_here;
  std::size_t here = 0;
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    threads.emplace_back([&, k] {
      {
        std::unique_lock<std::mutex> lock(gate);
        if (++here == lists.size()) {
          all_here.notify_all();
        } else {
          all_here.wait(lock, [&] { return here == lists.size(); });
        }
      }
      words[k].insert(set, k, seed + k, most_batch);
    });
  }
  for (std::thread& t : threads) t.join();
  if (capacity != nullptr) *capacity = set.capacity();
  return set.take_words();
}

TEST(SharedWordSet, SameNewWordFromManyThreadsIsHeldOnceAtItsFirstPlace) {
  for (std::uint64_t round = 0; round < 300; ++round) {
    tidy::test::Rng rng(round);
    // Sixteen ranges, each meeting the word after a few words of its own, so
    // that the race is decided at different points of each range.
    std::vector<std::vector<std::string>> lists(16);
    for (std::size_t k = 0; k < lists.size(); ++k) {
      for (std::size_t j = rng.below(3); j > 0; --j) lists[k].push_back(numbered("own", k, j));
      lists[k].push_back(round % 2 == 0 ? "raced" : "a raced word longer than sixteen bytes");
    }
    // Some ranges, the first among them at times, never meet it.
    for (std::size_t k = 0; k < lists.size(); ++k) {
      if (rng.one_in(4)) lists[k].pop_back();
    }
    tidy::SharedWordSet set(lists.size(), rng.next());
    const tidy::Words expected = reference_words(lists);
    const tidy::Words words = run_ranges(set, lists, round, 1);
    ASSERT_EQ(words.joined, expected.joined) << rng.seed_text();
    ASSERT_EQ(words.count, expected.count) << rng.seed_text();
  }
}

// Many ranges over one vocabulary, in batches of every size, against the
// reference: the tables start small, so that they grow while the ranges
// insert, some ranges meeting a growth inside a batch.
TEST(SharedWordSet, OverlappingRandomListsMatchTheReference) {
  for (const std::size_t ranges : {1u, 2u, 3u, 8u, 16u, 64u}) {
    for (std::uint64_t round = 0; round < 4; ++round) {
      tidy::test::Rng rng(1000 + ranges * 10 + round);
      const std::size_t vocab = 50 + rng.below(20000);
      std::vector<std::vector<std::string>> lists(ranges);
      for (auto& list : lists) {
        for (std::size_t n = rng.below(3000); n > 0; --n) list.push_back(random_word(rng, vocab));
      }
      tidy::SharedWordSet set(ranges, rng.next(), 10);
      const std::size_t first_capacity = set.capacity();
      const tidy::Words expected = reference_words(lists);
      std::size_t capacity = 0;
      const tidy::Words words = run_ranges(set, lists, rng.next(), 1 + rng.below(64), &capacity);
      ASSERT_EQ(words.count, expected.count) << rng.seed_text() << ", " << ranges << " ranges";
      ASSERT_EQ(words.joined, expected.joined) << rng.seed_text() << ", " << ranges << " ranges";
      // No table takes more than three quarters, but for the new words
      // that each range has yet to count.
      if (expected.count > first_capacity / 4 * 3 + ranges * 256) {
        EXPECT_GT(capacity, first_capacity) << rng.seed_text();
      }
    }
  }
}

// Growth again and again with every range inserting new words at once, each
// range's words mostly its own but some shared, so that the races on a slot
// and on a first position meet the growth.
TEST(SharedWordSet, GrowsWhileOthersInsert) {
  for (const std::size_t ranges : {4u, 16u, 33u}) {
    tidy::test::Rng rng(77 + ranges);
    std::vector<std::vector<std::string>> lists(ranges);
    for (std::size_t k = 0; k < ranges; ++k) {
      for (std::size_t i = 0; i < 6000; ++i) {
        lists[k].push_back(rng.one_in(4) ? random_word(rng, 5000) : numbered("r", k, i));
      }
    }
    tidy::SharedWordSet set(ranges, rng.next(), 10);
    const std::size_t first_capacity = set.capacity();
    const tidy::Words expected = reference_words(lists);
    std::size_t capacity = 0;
    const tidy::Words words = run_ranges(set, lists, rng.next(), 32, &capacity);
    EXPECT_GT(capacity, first_capacity) << rng.seed_text();
    EXPECT_GE(capacity, 2 * expected.count) << rng.seed_text();
    ASSERT_EQ(words.count, expected.count) << rng.seed_text() << ", " << ranges << " ranges";
    ASSERT_EQ(words.joined, expected.joined) << rng.seed_text() << ", " << ranges << " ranges";
  }
}

// Words that all share one hash, as a text made to collide would give, from
// several ranges at once: each word meets a bounded probe and the overflow,
// never every stored word.
TEST(SharedWordSet, FloodOfOneHashStaysBounded) {
  for (const std::uint64_t flood : {std::uint64_t(42), std::uint64_t(0xFFFFFFFFFFFFFFFFu)}) {
    for (const std::size_t ranges : {1u, 2u, 4u, 8u}) {
      constexpr std::size_t N = 4000;
      std::vector<std::vector<std::string>> lists(ranges);
      tidy::test::Rng rng(flood + ranges);
      std::size_t inserts = 0;
      for (std::size_t k = 0; k < ranges; ++k) {
        // Each word twice, and some of the next range's too.
        for (std::size_t pass = 0; pass < 2; ++pass) {
          for (std::size_t i = k * N / ranges; i < (k + 1) * N / ranges + N / 8 && i < N; ++i) {
            lists[k].push_back(numbered("flood", i));
          }
        }
        inserts += lists[k].size();
      }
      tidy::SharedWordSet set(ranges, 1, 10);
      const tidy::Words expected = reference_words(lists);
      std::size_t compared = 0;
      const tidy::Words words = [&] {
        std::vector<RangeWords> each(ranges);
        for (std::size_t k = 0; k < ranges; ++k) {
          for (const std::string& w : lists[k]) each[k].add(w);
        }
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < ranges; ++k) threads.emplace_back([&, k] { each[k].insert(set, k, k, 32, flood); });
        for (std::thread& t : threads) t.join();
        EXPECT_GE(set.overflowed(), N - 64) << "hash " << flood << ", " << ranges << " ranges";
        for (std::size_t k = 0; k < ranges; ++k) compared += set.range(k).compared();
        return set.take_words();
      }();
      ASSERT_EQ(words.joined, expected.joined) << "hash " << flood << ", " << ranges << " ranges";
      EXPECT_LE(compared, inserts * 64) << "hash " << flood << ", " << ranges << " ranges";
    }
  }
}

TEST(SharedWordSet, TakesAsManyRangesAsASlotNames) {
  EXPECT_NO_THROW(tidy::SharedWordSet(tidy::SharedWordSet::MOST_RANGES));
  EXPECT_THROW(tidy::SharedWordSet(tidy::SharedWordSet::MOST_RANGES + 1), std::length_error);
}

// A word larger than a store's block gets blocks of its own, and the words
// after it go on in the last of them.
TEST(SharedWordSet, WordsLargerThanABlock) {
  std::vector<std::vector<std::string>> lists(3);
  tidy::test::Rng rng(5);
  for (auto& list : lists) {
    for (std::size_t i = 0; i < 60; ++i) {
      const std::size_t len = rng.one_in(10) ? (std::size_t(1) << 20) + rng.below(3u << 20) : rng.below(40000);
      list.push_back(std::string(len, char('a' + rng.below(3))) + std::to_string(rng.below(40)));
    }
  }
  tidy::SharedWordSet set(lists.size(), 9);
  const tidy::Words expected = reference_words(lists);
  const tidy::Words words = run_ranges(set, lists, 3, 8);
  ASSERT_EQ(words.count, expected.count);
  ASSERT_TRUE(words.joined == expected.joined);
}

}  // namespace
