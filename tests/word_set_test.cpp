// The word set where hashing cannot help: words that share a hash must still be
// told apart by their bytes and their length.
#include <gtest/gtest.h>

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
  // A word that a stored one starts with, and the reverse. The set may read eight
  // bytes from a word, which a std::string's own buffer always has.
  const std::string longer = "abcd", shorter = "ab,a";
  EXPECT_TRUE(set.insert(store, longer.data(), 4, 42));
  EXPECT_FALSE(set.insert(store, shorter.data(), 2, 42));
  EXPECT_EQ(set.size(), 7u);
}

TEST(WordSet, GrowsWithoutLosingWords) {
  tidy::WordSet set;
  std::string store;
  // Every home slot in the last sixteenth of the table: one long probe run that
  // wraps around to the start, and must survive every growth.
  const auto hash = [](const std::string& w) { return tidy::hash_word(w.data(), w.size()) | 0xF000000000000000u; };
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

}  // namespace
