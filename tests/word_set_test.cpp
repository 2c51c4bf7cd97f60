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
  // A prefix of a stored word, and a word that runs on into the next one.
  EXPECT_TRUE(set.insert(store, "abcd", 4, 42));
  EXPECT_TRUE(set.insert(store, "ab,a", 2, 42) == false);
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
