// The word set where hashing cannot help: words that share a hash must still be
// told apart by their bytes and their length, and a flood of them must not make
// the set quadratic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "seeded_random.h"
#include "word_set.h"

namespace {

TEST(WordSet, WordsSharingAHashStayApart) {
  // One hash for all, so every probe meets every stored word with an equal tag.
  const std::string words[] = {"ab", "a", "abc", "b", "ba", "abd"};
  tidy::WordSet set;
  std::string store;
  for (const std::string& w : words) EXPECT_TRUE(set.insert(store, w.data(), w.size(), 42)) << w;
  EXPECT_EQ(store, "ab,a,abc,b,ba,abd");
  for (const std::string& w : words) EXPECT_FALSE(set.insert(store, w.data(), w.size(), 42)) << w;
  // A word that a stored one starts with, and the reverse. The set may read
  // sixteen bytes from a word, which a short std::string's own buffer has.
  const std::string longer = "abcd", shorter = "ab,a";
  EXPECT_TRUE(set.insert(store, longer.data(), 4, 42));
  EXPECT_FALSE(set.insert(store, shorter.data(), 2, 42));
  EXPECT_EQ(set.size(), 7u);
}

TEST(WordSet, PaddedHashIgnoresWhatLiesPastTheWord) {
  // Collection hashes with the padded form, the merge of the later ranges' words
  // and the tests with either; a word must hash alike whatever bytes follow it.
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  for (std::size_t n = 0; n + 16 <= text.size(); ++n) {
    std::string padded = text.substr(0, n) + std::string(16, '\xFF');
    EXPECT_EQ(tidy::hash_word<true>(padded.data(), n, 7), tidy::hash_word(text.data(), n, 7)) << "length " << n;
    if (n > 0) {
      EXPECT_NE(tidy::hash_word(text.data(), n, 7), tidy::hash_word(text.data() + 1, n, 7)) << "length " << n;
    }
  }
}

// The padded hash takes words of up to sixteen bytes apart from the longer
// ones; on seeded random words of every length around its edges (8, 16, 32),
// with random bytes, zeros or ones past them and random seeds, it must agree
// with the plain hash, which reads nothing past a word.
TEST(WordSet, PaddedHashMatchesPlainOnRandomWords) {
  tidy::test::Rng random(29);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t n = random.below(50);
    const std::uint64_t seed = round % 3 == 0 ? std::uint64_t(round) : random.next();
    std::string word(n, '\0');
    for (char& c : word) c = char(random.below(256));
    const int fill = round % 3;
    std::string padded = word;
    for (std::size_t i = 0; i < tidy::READ_PAST_WORD; ++i) {
      padded += fill == 0 ? char(random.below(256)) : fill == 1 ? '\0' : '\xFF';
    }
    ASSERT_EQ(tidy::hash_word<true>(padded.data(), n, seed), tidy::hash_word(word.data(), n, seed))
        << "length " << n << ", seed " << seed << ", word " << testing::PrintToString(word) << ", padded with "
        << testing::PrintToString(padded.substr(n));
  }
}

// The one-multiply fold against the four 32-bit products it replaces, the form
// 32-bit builds use: the same hashes on every CPU.
TEST(WordSet, FoldedProductMatchesItsHalves) {
  const std::uint64_t edges[] = {0, 1, 2, 0xFFFFFFFFu, 0x100000000u, 0x8000000000000000u, 0xFFFFFFFFFFFFFFFFu,
                                 0xFFFFFFFF00000000u, 0x9E3779B97F4A7C15u};
  for (const std::uint64_t a : edges) {
    for (const std::uint64_t b : edges) {
      ASSERT_EQ(tidy::fold_product(a, b), tidy::fold_product_by_halves(a, b)) << std::hex << a << " * " << b;
    }
  }
  tidy::test::Rng random(17);
  SCOPED_TRACE(random.seed_text());
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t a = random.next(), b = random.next() >> (i % 64);
    ASSERT_EQ(tidy::fold_product(a, b), tidy::fold_product_by_halves(a, b)) << std::hex << a << " * " << b;
  }
}

// Words that differ little, as real vocabularies' do, must still spread over
// the top bits, which pick a word's home slot and make its tag: a hash that
// left some byte or the length out of those bits would pile such words onto
// few slots, slowly and silently.
TEST(WordSet, HashSpreadsWordsThatDifferLittle) {
  struct Family {
    const char* name;
    std::string (*word)(std::size_t);
  };
  const Family families[] = {
      {"numbers", [](std::size_t i) { return std::to_string(i); }},
      {"one byte of 16 in turn",
       [](std::size_t i) {
         std::string w(16, 'a');
         w[i % 16] = char(i / 16 % 256);
         w[(i / 4096) % 16] ^= char(1 + i / 4096 % 255);
         return w;
       }},
      {"lengths of one letter",
       [](std::size_t i) { return std::string(1 + i % 200, char('a' + i / 200 % 26)) + std::to_string(i / 5200); }},
      {"long, differing at the end",
       [](std::size_t i) { return std::string(40, 'x') + std::to_string(i); }},
      {"eight bytes, high bits", [](std::size_t i) {
         std::string w(8, '\x80');
         for (int b = 0; b < 3; ++b) w[std::size_t(7 - b)] = char(0x80 | (i >> (6 * b) & 0x3F));
         return w;
       }}};
  constexpr std::size_t N = 1 << 14, BINS = 1 << 10;
  for (const Family& family : families) {
    for (const std::uint64_t seed : {std::uint64_t(0), std::uint64_t(1), tidy::hash_seed()}) {
      std::set<std::string> words;
      for (std::size_t i = 0; i < N; ++i) words.insert(family.word(i));
      std::vector<std::size_t> bins(BINS);
      std::set<std::uint64_t> tags;
      for (const std::string& w : words) {
        const std::uint64_t h = tidy::hash_word(w.data(), w.size(), seed);
        ++bins[std::size_t(h >> 54)];
        tags.insert(h >> 36);
      }
      // 16 a bin on average. A fair hash fills a bin to 40 in about one try
      // of 3,000, and to 52 in under one of a billion: the fixed seeds, which
      // give the same bins on every run, are held to the first, the run's own
      // seed to the second, so that a fair draw never fails a run.
      const std::size_t fullest = *std::max_element(bins.begin(), bins.end());
      EXPECT_LT(fullest, seed <= 1 ? 40u : 52u) << family.name << ", seed " << seed;
      // A 28-bit tag may repeat among 2^14 words, but seldom: 0.5 repeats expected.
      EXPECT_GE(tags.size() + 8, words.size()) << family.name << ", seed " << seed;
    }
  }
}

TEST(WordSet, GrowsWithoutLosingWords) {
  tidy::WordSet set;
  std::string store;
  // Every home slot in the last sixteenth of the table: one long probe run that
  // wraps around to the start, and must survive every growth.
  const auto hash = [](const std::string& w) { return tidy::hash_word(w.data(), w.size(), 0) | 0xF000000000000000u; };
  for (int i = 0; i < 10000; ++i) {
    const std::string w = std::to_string(i) + "w";
    ASSERT_TRUE(set.insert(store, w.data(), w.size(), hash(w))) << w;
  }
  for (int i = 0; i < 10000; ++i) {
    const std::string w = std::to_string(i) + "w";
    ASSERT_FALSE(set.insert(store, w.data(), w.size(), hash(w))) << w;
  }
  EXPECT_EQ(set.size(), 10000u);
}

// Words made to share a hash, as a crafted input could were the seed known: each
// insert compares with at most the words of one bounded probe, and the rest are
// found in the overflow, through all the table's growths; every word stays
// apart. Former bug: every insert compared with every word before it, 2 * 10^8
// times for these 20,000.
TEST(WordSet, FloodOfOneHashStaysNearLinear) {
  constexpr std::size_t N = 20000;
  for (const std::uint64_t flood : {std::uint64_t(42), std::uint64_t(0xFFFFFFFFFFFFFFFFu)}) {
    tidy::WordSet set(0);
    std::string store, expected;
    const auto word = [](std::size_t i) {
      std::string w = "w";
      w += std::to_string(i);
      return w;
    };
    for (std::size_t i = 0; i < N; ++i) {
      const std::string w = word(i);
      ASSERT_TRUE(set.insert(store, w.data(), w.size(), flood)) << w;
      if (i > 0) expected += ',';
      expected += w;
    }
    for (std::size_t i = 0; i < N; ++i) {
      const std::string w = word(i);
      ASSERT_FALSE(set.insert(store, w.data(), w.size(), flood)) << w;
      ASSERT_TRUE(set.contains(store, w.data(), w.size(), flood)) << w;
      // And where it is, which the merge marks by, from the table or the
      // overflow alike.
      const std::size_t at = set.find(store, w.data(), w.size(), flood);
      ASSERT_NE(at, std::string::npos) << w;
      ASSERT_EQ(store.substr(at, w.size()), w) << "found at " << at;
      ASSERT_TRUE(at + w.size() == store.size() || store[at + w.size()] == ',') << w << " found at " << at;
    }
    const std::string absent = word(N);
    EXPECT_FALSE(set.contains(store, absent.data(), absent.size(), flood));
    EXPECT_EQ(set.find(store, absent.data(), absent.size(), flood), std::string::npos);
    EXPECT_TRUE(store == expected);
    // Two rounds of N inserts, each within one probe of 64 slots.
    EXPECT_LE(set.compared(), 2 * N * 64) << "hash " << flood;
  }
}

// A set's seed comes from the system's random source, so no two runs hash alike.
TEST(WordSet, SeedDiffersFromSetToSet) {
  const std::string w = "word";
  EXPECT_NE(tidy::WordSet().hash(w.data(), w.size()), tidy::WordSet().hash(w.data(), w.size()));
}

// The set grows its table by doubling; where size_t has 32 bits, a table of
// 2^29 slots would be 4 GiB, a size that wraps to none at all.
TEST(WordSet, TableBeyondSizeTIsOutOfMemory) {
  constexpr int DIGITS = std::numeric_limits<std::size_t>::digits;
  EXPECT_EQ(tidy::slot_table_bytes(10), std::size_t(8) << 10);
  EXPECT_EQ(tidy::slot_table_bytes(DIGITS - 4), std::size_t(1) << (DIGITS - 1));
  for (const int bits : {DIGITS - 3, DIGITS - 1, DIGITS, DIGITS + 8}) {
    EXPECT_THROW(tidy::slot_table_bytes(bits), std::bad_alloc) << bits << " bits";
  }
}

}  // namespace

namespace {

// A word's place in the store it was appended to.
std::size_t next_place(const std::string& store) { return store.empty() ? 0 : store.size() + 1; }

// Growth places each word again from its tag, in the order of the old table,
// and one that finds no slot within a probe of its new home goes to the
// overflow. The hashes are chosen so that this happens: 64 words of the top
// home (the first there, the rest wrapped round to the table's start), one of
// home 0 after them and, in one case, one of home 1. Placed first, the wrapped
// words take the new table's first slots, the top home's first word comes last
// and finds the 64 slots of its probe full, or all but the one just past them.
TEST(WordSet, GrowthMovesWordsBeyondTheirProbeToTheOverflow) {
  constexpr std::uint64_t TOP = 0xFFFFFFFFFFFFFFFFu;
  // Tables start at 2^10 slots and grow at the 513th word.
  constexpr int BITS = 10;
  constexpr std::size_t GROWS_AT = 513;
  struct Case {
    const char* name;
    bool home_one;
    std::size_t overflowed;
  };
  const Case cases[] = {
      {"the probe's slots all full, and the one past them", true, 1},
      // Former bug: the word went to the slot just past its probe, where no
      // probe looked for it.
      {"the probe's slots all full, and the one past them empty", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::uint64_t>> words;
    for (int i = 0; i < 64; ++i) words.emplace_back("top" + std::to_string(i), TOP);
    words.emplace_back("zero", std::uint64_t(1));
    if (c.home_one) words.emplace_back("one", std::uint64_t(2) << (63 - BITS));
    // The rest each in a home of its own, far from both ends in either table.
    for (std::size_t i = 0; words.size() < GROWS_AT; ++i) {
      words.emplace_back("filler" + std::to_string(i), std::uint64_t(128 + i) << (64 - BITS));
    }
    tidy::WordSet set(0);
    std::string store;
    std::vector<std::size_t> places;
    for (const auto& [w, h] : words) {
      places.push_back(next_place(store));
      ASSERT_TRUE(set.insert(store, w.data(), w.size(), h)) << w;
    }
    EXPECT_EQ(set.overflowed(), c.overflowed);
    EXPECT_EQ(set.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto& [w, h] = words[i];
      EXPECT_EQ(set.find(store, w.data(), w.size(), h), places[i]) << w;
      EXPECT_FALSE(set.insert(store, w.data(), w.size(), h)) << w;
    }
    EXPECT_EQ(set.size(), words.size());
  }
}

}  // namespace
