// The word set where hashing cannot help: words that share a hash must still be
// told apart by their bytes and their length, and a flood of them must not make
// the set quadratic.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <new>
#include <string>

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
