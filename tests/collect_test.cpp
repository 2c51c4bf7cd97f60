// Word collection on text in memory: separators, apostrophes, lowercasing,
// trimming and the order of first appearance.
#include "collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "collect_text.h"
#include "kernels.h"
#include "emulator.h"
#include "reference_model.h"
#include "seeded_random.h"
#include "sizes.h"
#include "unicode.h"
#include "utf8_reference.h"
#include "whitespace_table.h"

namespace {

using namespace std::string_view_literals;
using tidy::test::escaped;
namespace reference = tidy::test::reference;

using tidy::test::WHITESPACE;

std::string utf8(char32_t c) {
  std::string out;
  tidy::test::utf8_append(out, c);
  return out;
}

std::size_t count_of(std::string_view joined) {
  return joined.empty() ? 0 : std::size_t(std::count(joined.begin(), joined.end(), ',')) + 1;
}

struct Case {
  std::string_view text;
  std::string_view joined;
};

constexpr Case CASES[] = {
    // Commas and the three line ends separate, with equal standing.
    {"a,b"sv, "a,b"sv},
    {"a\nb"sv, "a,b"sv},
    {"a\r\nb"sv, "a,b"sv},
    {"a\rb"sv, "a,b"sv},
    {"ice\rcream"sv, "ice,cream"sv},
    {"a,b\r\nc\rd\ne\n"sv, "a,b,c,d,e"sv},
    {"a,\nb,\r\nc,"sv, "a,b,c"sv},
    {"Apple, banana\napple,Banana , cherry"sv, "apple,banana,cherry"sv},
    // Nothing else separates, not even the other line-like characters.
    {"a;b"sv, "a;b"sv},
    {"a\uFF0Cb"sv, "a\uFF0Cb"sv},
    {"a\tb"sv, "a\tb"sv},
    {"a\fb"sv, "a\fb"sv},
    {"a\vb"sv, "a\vb"sv},
    {"a\x1C" "b\x1F" "c"sv, "a\x1C" "b\x1F" "c"sv},
    {"a\u0085b"sv, "a\u0085b"sv},
    {"a\u2028b\u2029c"sv, "a\u2028b\u2029c"sv},
    {"a.b-c\"d\"/e"sv, "a.b-c\"d\"/e"sv},

    // Only U+0027 is an apostrophe; it is removed before trimming.
    {"don't,dont"sv, "dont"sv},
    {"rock 'n' roll"sv, "rock n roll"sv},
    {"' apple,apple '"sv, "apple"sv},
    {"It\u2019s,It's"sv, "it\u2019s,its"sv},
    {"''a''"sv, "a"sv},
    {"a ' b"sv, "a  b"sv},
    {"'\t' x '\u3000'"sv, "x"sv},
    {"' '\u00A0'apple'\u2003' '"sv, "apple"sv},
    {"\u02BCx,`x\u00B4"sv, "\u02BCx,`x\u00B4"sv},

    // Each character is lowercased alone, by its full mapping, with no context
    // or language rule.
    {"@AZ[`az{"sv, "@az[`az{"sv},
    {"T-Shirt,7UP"sv, "t-shirt,7up"sv},
    {"\u039F\u0394\u039F\u03A3"sv, "\u03BF\u03B4\u03BF\u03C3"sv},
    {"\u03A3\u0391\u03A3 \u03A3"sv, "\u03C3\u03B1\u03C3 \u03C3"sv},
    {"\u03C2,\u03C3"sv, "\u03C2,\u03C3"sv},
    {"\u0130,i"sv, "i\u0307,i"sv},
    {"\u0130STANBUL"sv, "i\u0307stanbul"sv},
    {"I,\u0131"sv, "i,\u0131"sv},
    {"\u212A,k,K"sv, "k"sv},
    {"\u212B,\u00E5"sv, "\u00E5"sv},
    {"\u1E9E,\u00DF"sv, "\u00DF"sv},
    {"\u01C4,\u01C5,\u01C6"sv, "\u01C6"sv},
    {"\u1FBC"sv, "\u1FB3"sv},
    {"\u13A0"sv, "\uAB70"sv},
    {"\u1C90"sv, "\u10D0"sv},
    {"\uFF21\uFF3A"sv, "\uFF41\uFF5A"sv},
    {"\U00010400,\U00010428"sv, "\U00010428"sv},
    {"\U0001E900"sv, "\U0001E922"sv},
    {"\u00C0\u00DE\u00D7"sv, "\u00E0\u00FE\u00D7"sv},
    {"123 \u00BD \u2160"sv, "123 \u00BD \u2170"sv},

    // Trimming takes whitespace from both ends and leaves it inside.
    {"ice  cream,ice cream"sv, "ice  cream,ice cream"sv},
    {"\t\u00A0a\u00A0\tb \t"sv, "a\u00A0\tb"sv},
    {"\u200Bx,x\u200B,x"sv, "\u200Bx,x\u200B,x"sv},
    {"\uFEFFx,x\uFEFF,x"sv, "\uFEFFx,x\uFEFF,x"sv},
    {"\u180Ex"sv, "\u180Ex"sv},
    {"\u2060x\u200D"sv, "\u2060x\u200D"sv},

    // Words are equal only when their characters are.
    {"caf\u00E9,cafe\u0301"sv, "caf\u00E9,cafe\u0301"sv},
    {"CAF\u00C9,caf\u00E9"sv, "caf\u00E9"sv},
    {"a\u00A0b,a b"sv, "a\u00A0b,a b"sv},

    // Empty entries give nothing.
    {""sv, ""sv},
    {",,,"sv, ""sv},
    {" , ,"sv, ""sv},
    {"'' ' ,' '\n'"sv, ""sv},
    {" \t\u3000\n\u00A0\r\n\u2028"sv, ""sv},
    {"\n\n\r\r\n"sv, ""sv},

    // Repeats are dropped; each word keeps its first position.
    {"b,a,B,c,A"sv, "b,a,c"sv},
    {"x\ny\nX\nz"sv, "x,y,z"sv},
    {"abc,ab,a,abc,ab,a,abcd,b,bc"sv, "abc,ab,a,abcd,b,bc"sv},
    {"12345678,1234567,123456789,12345678"sv, "12345678,1234567,123456789"sv},
    {"a,,a,b,,b"sv, "a,b"sv},

    // A NUL byte is an ordinary character.
    {"a\0b,a,a\0b"sv, "a\0b,a"sv},
    {"\0,\0"sv, "\0"sv},
};

TEST(CollectWords, Table) {
  for (const Case& c : CASES) {
    SCOPED_TRACE("text " + escaped(c.text));
    const tidy::Words words = tidy::test::collect_text(c.text);
    EXPECT_EQ(escaped(words.joined), escaped(c.joined));
    EXPECT_EQ(words.count, count_of(c.joined));
  }
}

// Every whitespace character is trimmed at both ends of a word and kept inside it.
// Line feed and carriage return end the line instead, so there they split.
TEST(CollectWords, EveryWhitespaceCharacter) {
  for (const char32_t c : WHITESPACE) {
    const std::string w = utf8(c);
    const std::string text = w + w + "'X" + w + "Y'" + w + "," + w + "Z" + w + "," + w;
    const std::string expected =
        c == '\n' || c == '\r' ? "x,y,z" : "x" + w + "y,z";
    SCOPED_TRACE("text " + escaped(text));
    EXPECT_EQ(escaped(tidy::test::collect_text(text).joined), escaped(expected));
  }
}

// Many distinct words, each given twice, so that the set has to grow several
// times and still tell every word from every other.
TEST(CollectWords, ManyWords) {
  std::string text, expected;
  constexpr int N = 200000;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < N; ++i) {
      const std::string number = std::to_string(i);
      text += 'W';
      text += number;
      text += i % 7 == 0 ? '\n' : ',';
      if (pass == 0) {
        if (i > 0) expected += ',';
        expected += 'w';
        expected += number;
      }
    }
  }
  const tidy::Words words = tidy::test::collect_text(text);
  EXPECT_EQ(words.count, std::size_t(N));
  EXPECT_TRUE(words.joined == expected) << "the joined words differ from w0,w1,...,w" << N - 1;
}

TEST(CollectWords, RangesOfUnevenWorkMergeInOrder) {
  // A first half of a few long words takes no time and a second half of short
  // ones with characters of the per-character path takes long. Some are
  // repeats within the second half, some come from the first.
  const std::string long_word(4000, 'Q');
  std::string text;
  for (int i = 0; i < 300; ++i) text += long_word + std::to_string(i % 50) + ",";
  const std::size_t first_half = text.size();
  for (int i = 0; text.size() < 2 * first_half; ++i) {
    text += "\u10A0rd" + std::to_string(i % 40000) + (i % 3 == 0 ? "," : "\n");
    if (i % 97 == 0) text += long_word + std::to_string(i % 60) + ",";
  }
  tidy::test::TextOptions one_range;
  one_range.ranges = 1;
  const tidy::Words expected = tidy::test::collect_text(text, one_range);
  for (int round = 0; round < 3; ++round) {
    const tidy::Words words = tidy::test::collect_text(text);
    ASSERT_EQ(words.count, expected.count) << "round " << round;
    ASSERT_TRUE(words.joined == expected.joined) << "round " << round << ": the words differ from one range's";
  }
}

// The words of `text` collected in `ranges` ranges, with their first lines, are
// the reference model's; `what` names the case.
void expect_reference_words_and_lines(const std::string& text, std::size_t ranges, const std::string& what) {
  std::vector<std::size_t> first_lines;
  reference::collect_word_list(reference::decode_utf8(text), &first_lines);
  tidy::test::TextOptions options;
  options.ranges = ranges;
  options.record_lines = true;
  const tidy::Words words = tidy::test::collect_text(text, options);
  ASSERT_EQ(escaped(words.joined), escaped(reference::collect_words(text))) << what;
  ASSERT_EQ(words.lines, std::vector<std::uint64_t>(first_lines.begin(), first_lines.end())) << what;
}

// The last range's new words are found by looking up the fewer words in the
// other's set: its own in the words so far, or the words so far in its set
// where they are fewer, as where the vocabulary grows through the text. Both
// ways, on one core and split over two, with some words in both, some
// repeated, and the first lines.
TEST(CollectWords, LastRangeMergesWhicheverSideIsFewer) {
  const auto word = [](std::size_t i) { return "W\u00C9rd" + std::to_string(i); };
  struct Row {
    const char* name;
    std::size_t before, after;
  };
  // Below and above the size where a lookup is split over two cores.
  const Row rows[] = {
      {"few words, then many", 300, 900},
      {"many words, then few", 900, 300},
      {"few words, then many, split", 9000, 27000},
      {"many words, then few, split", 27000, 9000},
  };
  for (const Row& c : rows) {
    for (const std::size_t ranges : {std::size_t(2), std::size_t(3)}) {
      // Each range takes the same share of the bytes: the earlier ranges
      // draw from the first `before` words, the last from words that start
      // in the middle of those, so some are shared.
      std::string text;
      for (std::size_t i = 0; i < 2 * c.after * (ranges - 1); ++i) {
        text += word(i % c.before) + (i % 5 == 0 ? "\r\n" : ",");
      }
      const std::size_t earlier = text.size();
      for (std::size_t i = 0; text.size() < earlier + earlier / (ranges - 1); ++i) {
        text += word(c.before / 2 + i % c.after) + (i % 7 == 0 ? "\n" : ", ");
      }
      ASSERT_NO_FATAL_FAILURE(
          expect_reference_words_and_lines(text, ranges, std::string(c.name) + ", " + std::to_string(ranges) + " ranges"));
    }
  }
}

// With three ranges or more, each later range's new words are those that no
// earlier range's set holds, looked up in all of them, a range's words in
// parts on several threads: words met first in each range, met again in the
// next and in ranges further on, some only in the first and the last, with
// ranges whose words span several parts, and the lines of each.
TEST(CollectWords, LaterRangesMergeFromEveryEarlierSet) {
  const auto word = [](std::size_t i) { return "W\u00C9rd" + std::to_string(i); };
  for (const std::size_t per_range : {std::size_t(500), std::size_t(40000)}) {
    for (const std::size_t ranges : {std::size_t(3), std::size_t(4), std::size_t(6)}) {
      // Range k draws from its own words, its predecessor's and the first
      // range's, so that a word may be found in any earlier set or none.
      std::string text;
      tidy::test::Rng rng(per_range * 10 + ranges);
      for (std::size_t k = 0; k < ranges; ++k) {
        for (std::size_t i = 0; i < per_range; ++i) {
          const std::size_t from = rng.below(3) == 0 ? 0 : rng.below(2) == 0 && k > 0 ? k - 1 : k;
          text += word(from * per_range + rng.below(per_range)) + (i % 9 == 0 ? "\n" : ",");
        }
      }
      ASSERT_NO_FATAL_FAILURE(expect_reference_words_and_lines(
          text, ranges, std::to_string(per_range) + " words a range, " + std::to_string(ranges) + " ranges"));
    }
  }
}

// A segment is taken whole from the scan's masks when it lies within one or two
// of their 64-byte words and the scan set nothing aside in it: every place a
// segment can start relative to those words, with an apostrophe, a character
// of the per-character path or whitespace at either end, or inside, must give
// the words of the reference model, and again with the line of each.
TEST(CollectWords, SegmentsAtEveryPlaceOfTheMasks) {
  const std::string_view words[] = {
      "Ab"sv, " Ab "sv, "a'b"sv, "'ab'"sv, "\u0130x"sv, "x\u0130"sv, "\u00A0ab\u00A0"sv, " \t "sv,
      "Abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-+"sv, " a\u00C9b "sv, "\u03A3\u03C3"sv,
      // Apostrophes inside, side by side, and between runs longer than the
      // sixteen bytes copied at a time.
      "Ab'c''d'"sv, " ' a' b' "sv, "''"sv, "Abcdefghijklmnopqr'stuvwxyz0123456789ABCDEFGHIJ'K L"sv,
  };
  for (const std::string_view word : words) {
    for (std::size_t at = 0; at < 200; ++at) {
      for (const std::string_view sep : {","sv, "\r\n"sv}) {
        // Empty segments before the word place it; a second word after it
        // starts where the first one ends.
        std::string text(at, ',');
        text.append(word).append(sep).append(word).append("Z").append(sep).append(word);
        std::vector<std::size_t> first_lines;
        reference::collect_word_list(reference::decode_utf8(text), &first_lines);
        for (const bool portable : {false, true}) {
          tidy::test::TextOptions options;
          options.portable = portable;
          options.record_lines = true;
          options.ranges = 1;
          const tidy::Words got = tidy::test::collect_text(text, options);
          ASSERT_EQ(escaped(got.joined), escaped(reference::collect_words(text))) << "text " << escaped(text);
          ASSERT_EQ(got.lines, std::vector<std::uint64_t>(first_lines.begin(), first_lines.end()))
              << "text " << escaped(text);
          options.record_lines = false;
          ASSERT_EQ(escaped(tidy::test::collect_text(text, options).joined), escaped(got.joined))
              << "text " << escaped(text);
        }
      }
    }
  }
}

// Up to `most` pieces drawn at random from `pieces`, from `seed`.
template <std::size_t N>
std::string random_text(std::uint64_t seed, const std::string_view (&pieces)[N], std::size_t most) {
  tidy::test::Rng rng(seed);
  std::string text;
  for (std::size_t i = rng.below(most + 1); i > 0; --i) text += pieces[rng.below(N)];
  return text;
}

// The line ends a collector counts, which name a decode error's line: each LF
// and each CR not followed by an LF, whatever the pieces, the chunks, the
// kernel and whether the words keep their lines.
TEST(CollectWords, CountsEveryLineEnd) {
  const std::string_view pieces[] = {"a"sv, ","sv, "\n"sv, "\r"sv, "\r\n"sv, " "sv, "\t"sv, "\u00C9"sv};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const std::string text = random_text(seed, pieces, 1500);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      expected += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    }
    // Cut after some separator in the middle, which may split a CR LF.
    const std::size_t cut = text.find_first_of(",\r\n", text.size() / 2);
    for (const bool portable : {false, true}) {
      for (const bool lines : {false, true}) {
        tidy::CollectOptions options;
        options.kernels = portable ? &tidy::portable_kernels() : nullptr;
        options.record_lines = lines;
        tidy::WordCollector collector(options);
        if (cut == std::string::npos) {
          collector.add(text);
        } else {
          collector.add(std::string_view(text).substr(0, cut + 1));
          collector.add(std::string_view(text).substr(cut + 1));
        }
        ASSERT_EQ(collector.line_ends(), expected) << (portable ? "portable, " : "") << (lines ? "with lines, " : "")
                                                   << "text " << escaped(text);
      }
    }
  }
}

// Against the reference model, whose characters are decoded, lowercased (by
// ICU where the target has it) and encoded without the code under test, so
// that a fault in its lowercase table cannot pass unseen.
TEST(CollectWords, MatchesPlainRulesOnRandomText) {
  // Pieces that matter to some rule, and a few words to make repeats likely.
  const std::string_view pieces[] = {
      "a"sv,       "B"sv,       "ab"sv,       "AB"sv,       "abcdefgh"sv, "ABCDEFGHI"sv,
      ","sv,       ",,"sv,      "\n"sv,       "\r"sv,       "\r\n"sv,     "'"sv,
      " "sv,       "  "sv,      "\t"sv,       "\f"sv,       "\v"sv,       "\x1F"sv,
      "\0"sv,      ";"sv,       "\u0085"sv,   "\u00A0"sv,   "\u2028"sv,   "\u3000"sv,
      "\u200B"sv,  "\uFEFF"sv,  "\u0130"sv,   "i\u0307"sv,  "\u03A3"sv,   "\u03C3"sv,
      "\u00C9"sv,  "e\u0301"sv, "\u212A"sv,   "\u01C5"sv,   "\U00010400"sv, "\u2019"sv,
      "\uFF0C"sv,  "\u1E9E"sv,  "\u00DF"sv,   "\u13A0"sv,
  };
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string text = random_text(seed, pieces, 120);
    const std::string expected = reference::collect_words(text);
    const tidy::Words words = tidy::test::collect_text(text);
    ASSERT_EQ(escaped(words.joined), escaped(expected)) << "seed " << seed << ", text " << escaped(text);
    ASSERT_EQ(words.count, count_of(expected)) << "seed " << seed << ", text " << escaped(text);
  }
}

// Any number of ranges, each collected on its own (on as many threads as the
// pool gives, or in turn on one), merges to the words of one collection, each
// with the line it first appears on.
TEST(CollectWords, AnyNumberOfRangesGivesTheWordsOfOne) {
  const std::string_view pieces[] = {
      "a"sv, "B"sv, "ab"sv, "Ab"sv, ","sv, ",,"sv, "\n"sv, "\r"sv, "\r\n"sv, "'"sv, " "sv, "\u00C9"sv, "\u0130"sv,
      "\u03A3"sv, "\u3000"sv,
  };
  for (std::size_t ranges = 1; ranges <= 64; ++ranges) {
    // Under an emulator, which runs the test about ten times slower, a third as
    // many.
    for (std::uint32_t seed = 1; seed <= (TIDY_WORDS_EMULATOR[0] == nullptr ? 12u : 4u); ++seed) {
      const std::uint64_t drawn_from = seed * 1000 + ranges;
      const std::string text = random_text(drawn_from, pieces, 200);
      ASSERT_NO_FATAL_FAILURE(expect_reference_words_and_lines(
          text, ranges, std::to_string(ranges) + " ranges, seed " + std::to_string(drawn_from) + ", text " + escaped(text)));
    }
  }
}

// Room computed from a text's size is exact while it fits size_t, and beyond
// that out of memory, never a smaller size wrapped around: a 32-bit system can
// hold a text of which half as much again does not fit.
TEST(Sizes, RoomBeyondSizeTIsOutOfMemory) {
  constexpr std::size_t MAX = SIZE_MAX;
  constexpr std::size_t THIRD = MAX / 3;  // exact: 2^32 - 1 and 2^64 - 1 are multiples of 3
  struct Row {
    std::size_t n, extra;
    std::optional<std::size_t> room;  // nullopt: out of memory
  };
  const Row rows[] = {
      {0, 0, 0},
      {1, 16, 17},
      {10, 1, 16},
      {2 * THIRD, 0, MAX},
      {2 * THIRD - 2, 1, MAX - 2},
      {2 * THIRD, 1, std::nullopt},
      {2 * THIRD + 1, 0, std::nullopt},
      {MAX, 0, std::nullopt},
      {0, MAX, MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("n " + std::to_string(row.n) + ", extra " + std::to_string(row.extra));
    if (row.room) {
      EXPECT_EQ(tidy::grown_by_half(row.n, row.extra), *row.room);
    } else {
      EXPECT_THROW(tidy::grown_by_half(row.n, row.extra), std::bad_alloc);
    }
  }
  EXPECT_EQ(tidy::add_sizes(MAX / 2, MAX / 2 + 1), MAX);
  EXPECT_THROW(tidy::add_sizes(MAX / 2 + 1, MAX / 2 + 1), std::bad_alloc);
}

// The line each word is recorded with, for a report that names it.
struct LineCase {
  std::string_view text;
  std::size_t index;
  std::size_t line;
};

constexpr LineCase LINE_CASES[] = {
    {"a"sv, 0, 1},
    {"a\nb\nc"sv, 2, 3},
    {"a\r\nb\r\nc"sv, 2, 3},
    {"a\rb\rc"sv, 2, 3},
    {"a\n\r\nb"sv, 1, 3},
    {"a\r\rb"sv, 1, 3},
    {"a\n\rb"sv, 1, 3},
    {"a,b,c"sv, 2, 1},
    // A repeat is not an appearance, and empty entries are not words.
    {"a,A\nb"sv, 1, 2},
    {"x\nX,y"sv, 1, 2},
    {",,\n, ,'\n b"sv, 0, 3},
    {"\n\n  x"sv, 0, 3},
    {"a\nb\n\u0130z\nc\n\u0130Z"sv, 2, 3},
    {"x,x,y\n\nq,\u0130a\n\u0130A"sv, 3, 3},
};

TEST(FirstLineOfWord, Table) {
  for (const LineCase& c : LINE_CASES) {
    SCOPED_TRACE("text " + escaped(c.text) + ", word " + std::to_string(c.index));
    tidy::test::TextOptions options;
    options.record_lines = true;
    const tidy::Words words = tidy::test::collect_text(c.text, options);
    ASSERT_LT(c.index, words.lines.size());
    EXPECT_EQ(words.lines[c.index], c.line);
  }
}

}  // namespace
