// The real word collection against the plain reference model, on hand-picked rows,
// on every code point, and on seeded random paragraphs, in UTF-8 and through the
// codec in other codesets; and the fast UTF-8 validator against its reference.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "codec.h"
#include "collect_text.h"
#include "kernels.h"
#include "emulator.h"
#include "escaped.h"
#include "decode_text.h"
#include "iconv_reference.h"
#include "input_file.h"
#include "reference_model.h"
#include "seeded_random.h"
#include "utf8.h"
#include "utf8_reference.h"
#include "whitespace_table.h"
#include "collect.h"

namespace {

using tidy::test::escaped;
namespace reference = tidy::test::reference;

using tidy::test::Rng;

using tidy::test::WHITESPACE;

// Characters with a lowercase mapping worth meeting: one-to-many (U+0130), the
// sigmas, signs that lowercase outside their block (Kelvin, Angstrom, Ohm),
// titlecase digraphs, and capitals in every UTF-8 length.
constexpr char32_t TRICKY[] = {
    0x130,   0x3A3,  0x3C2,   0x3C3,   0x49,    0x69,    0x131,   0x307,   0xDF,    0x1E9E,
    0x212A,  0x212B, 0x2126,  0x1C4,   0x1C5,   0x1C6,   0x1F88,  0x3F4,   0x10400, 0x10428,
    0x1E900, 0x13A0, 0xAB70,  0x1C90,  0x10D0,  0x2C00,  0x24B6,  0xFF21,  0x16E40, 0x118A0,
    0x200B,  0xFEFF, 0x2019,  0xFF0C,  0x37E,   0x0,     0x7F,    0x2060,  0x180E,  0x301,
    0x10FFFF, 0xFFFD, 0xFFFF, 0xE000,  0xD7FF,  0x1F600, 0x2C,    0x27,    0x22,    0x2D};

// Random paragraphs of words, separators, apostrophes and whitespace. `accept`
// limits the characters to what a codeset can hold; a refused one is replaced by a
// character of `repertoire`.
class Paragraphs {
 public:
  using Accept = bool (*)(char32_t, const void*);

  Paragraphs(std::uint64_t seed, Accept accept = nullptr, const void* ctx = nullptr,
             const std::vector<char32_t>* repertoire = nullptr)
      : rng_(seed), accept_(accept), ctx_(ctx), repertoire_(repertoire) {}

  std::u32string make(std::size_t target_chars) {
    std::u32string text;
    while (text.size() < target_chars) {
      if (rng_.one_in(5)) edge(text);
      if (!seen_.empty() && rng_.one_in(4)) {
        repeat(text);
      } else if (!rng_.one_in(12)) {
        word(text, rng_.one_in(15) ? 20 + rng_.below(60) : 1 + rng_.below(10));
      }
      if (rng_.one_in(5)) edge(text);
      separator(text);
    }
    // Sometimes end without a line end, or inside a word.
    if (rng_.one_in(3) && !text.empty()) text.pop_back();
    return text;
  }

 private:
  void put(std::u32string& text, char32_t c) {
    if (accept_ != nullptr && !accept_(c, ctx_)) c = (*repertoire_)[rng_.below(repertoire_->size())];
    text.push_back(c);
  }

  char32_t letter() {
    switch (rng_.below(14)) {
      case 0: case 1: case 2: return rng_.in(U'a', U'z');
      case 3: case 4: return rng_.in(U'A', U'Z');
      case 5: return TRICKY[rng_.below(std::size(TRICKY))];
      case 6: return rng_.in(0x80, 0x7FF);
      case 7: {
        const char32_t c = rng_.in(0x800, 0xFFFF);
        return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
      }
      case 8: return rng_.in(0x10000, 0x10FFFF);
      case 9: return rng_.in(0x391, 0x3A9);
      case 10: return rng_.in(0x400, 0x42F);
      case 11: return rng_.in(0x300, 0x36F);
      case 12: return rng_.in(0xC0, 0x17F);
      default: return rng_.one_in(2) ? rng_.in(U'0', U'9') : U"-.;\"!?_/"[rng_.below(8)];
    }
  }

  void word(std::u32string& text, std::size_t len) {
    std::u32string w;
    for (std::size_t i = 0; i < len; ++i) {
      if (i > 0 && rng_.one_in(10)) {
        w.push_back(rng_.one_in(2) ? U'\'' : WHITESPACE[rng_.below(std::size(WHITESPACE))]);
      } else {
        w.push_back(letter());
      }
    }
    const std::size_t at = text.size();
    for (const char32_t c : w) put(text, c);
    seen_.push_back(text.substr(at));
  }

  // An earlier word again, each letter's case flipped at random, so that it
  // normalises to the word already recorded.
  void repeat(std::u32string& text) {
    const std::u32string& w = seen_[rng_.below(seen_.size())];
    for (const char32_t c : w) {
      const auto cp = static_cast<UChar32>(c);
      char32_t flipped = c;
      if (rng_.one_in(2)) flipped = static_cast<char32_t>(u_isupper(cp) ? u_tolower(cp) : u_toupper(cp));
      put(text, flipped);
      if (rng_.one_in(40)) put(text, U'\'');
    }
  }

  // What surrounds a word: whitespace, apostrophes, zero-width characters.
  void edge(std::u32string& text) {
    for (std::size_t n = 1 + rng_.below(3); n > 0; --n) {
      switch (rng_.below(4)) {
        case 0: put(text, U'\''); break;
        case 1: put(text, rng_.one_in(2) ? 0x200B : 0xFEFF); break;
        default: put(text, WHITESPACE[rng_.below(std::size(WHITESPACE))]);
      }
    }
  }

  void separator(std::u32string& text) {
    switch (rng_.below(8)) {
      case 0: text += U"\n"; break;
      case 1: text += U"\r"; break;
      case 2: text += U"\r\n"; break;
      case 3: text += U",,"; break;
      case 4: text += U"\n\r"; break;
      default: text += U",";
    }
  }

  Rng rng_;
  Accept accept_;
  const void* ctx_;
  const std::vector<char32_t>* repertoire_;
  std::vector<std::u32string> seen_;
};

// Mostly short paragraphs, some of a few kilobytes, a few of about 100 KB so that
// the word set grows many times.
std::size_t paragraph_size(std::uint64_t seed) {
  Rng rng(seed ^ 0x5EED);
  if (rng.one_in(200)) return 50000 + rng.below(10000);
  return rng.below(std::size_t(1) << rng.below(13));
}

// `bytes` in a heap block of exactly their size, so that the sanitizers see a read
// past the end, which a std::string would hide behind its terminating NUL.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view bytes) : data_(new char[bytes.size()]), size_(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// `bytes` read back from a file as the command reads its input, in `codec`, a
// chunk size and a number of ranges drawn from `seed`: chunks from one byte on,
// so that words, characters and CR LF pairs meet their ends.
tidy::Input read_streamed(const std::string& bytes, const tidy::Codec& codec, std::uint64_t seed, std::string& how) {
  static const tidy::test::TempDir dir;
  const std::string path = dir / "Doventa.txt";
  tidy::test::write_file(path, bytes);
  Rng rng(seed ^ 0xC4A2);
  tidy::InputOptions options;
  options.chunk = rng.one_in(8) ? 1 + rng.below(8) : 1 + rng.below(std::size_t(1) << (4 + rng.below(12)));
  options.ranges = rng.below(9);
  const bool portable = rng.one_in(2);
  options.kernels = portable ? &tidy::portable_kernels() : nullptr;
  how = "chunk " + std::to_string(options.chunk) + ", ranges " + std::to_string(options.ranges) +
        (portable ? ", portable kernel" : "");
  return tidy::read_input(tidy::system_files(), path, codec, options);
}

// Compares the real collection of valid UTF-8 `text` with the reference, and with
// `check_lines` the line each word is reported on; `what` says where the text came
// from (a seed, a row), and `seed` draws the ranges and the chunks it is read in.
void expect_same_as_reference(const std::string& text, const std::string& what, bool check_lines = true,
                              std::uint64_t seed = 0) {
  ASSERT_FALSE(tidy::test::find_invalid_utf8_reference(text)) << what << ": generated invalid UTF-8 " << escaped(text);
  std::vector<std::size_t> first_lines;
  const std::vector<std::u32string> expected = reference::collect_word_list(reference::decode_utf8(text), &first_lines);
  const std::string joined = reference::join_words(expected);
  // Every way the collection can run: the best scan kernel and the portable
  // one, on one thread and split in two halves that are merged.
  for (const bool portable : {false, true}) {
    for (const bool split : {false, true}) {
      tidy::test::TextOptions options;
      options.portable = portable;
      options.ranges = split ? 2 : 1;
      const tidy::Words words = tidy::test::collect_text(ExactCopy(text).view(), options);
      if (words.joined != joined || words.count != expected.size()) {
        ADD_FAILURE() << what << (portable ? ", portable kernel" : ", best kernel")
                      << (split ? ", split in halves" : ", one thread") << "\ninput:    " << escaped(text)
                      << "\ngot:      " << escaped(words.joined) << " (" << words.count
                      << " words)\nexpected: " << escaped(joined) << " (" << expected.size() << " words)";
        return;
      }
    }
  }
  // Read from a file as the command reads it.
  std::string how;
  const tidy::Input in = read_streamed(text, tidy::Codec("UTF-8"), seed, how);
  if (in.failure || in.decode_error || in.words.joined != joined || in.words.count != expected.size()) {
    ADD_FAILURE() << what << ", read from a file, " << how << "\ninput:    " << escaped(text)
                  << "\ngot:      " << (in.failure ? in.failure->reason : escaped(in.words.joined))
                  << "\nexpected: " << escaped(joined);
    return;
  }
  // The line a word is reported on, as collection records it: the first, the
  // last and one between suffice.
  tidy::test::TextOptions lines_kept;
  lines_kept.record_lines = true;
  const tidy::Words with_lines = check_lines ? tidy::test::collect_text(text, lines_kept) : tidy::Words();
  for (const std::size_t index : {std::size_t(0), expected.size() / 2, expected.size() - 1}) {
    if (!check_lines || index >= expected.size()) break;
    EXPECT_EQ(with_lines.lines[index], first_lines[index])
        << what << ": the line of word " << index << " " << escaped(reference::encode_utf8(expected[index]))
        << "\ninput: " << escaped(text);
  }
}

struct Row {
  std::string input;
  std::string expected;
};

TEST(Differential, HandPickedRows) {
  const Row rows[] = {
      {"", ""},
      {"\n", ""},
      {"\r\n\r", ""},
      {"Apple, banana\napple,Banana , cherry", "apple,banana,cherry"},
      {"' apple,apple '", "apple"},
      {"rock 'n' roll", "rock n roll"},
      {"\u0130", "i\u0307"},
      {"\u0130,i\u0307,i", "i\u0307,i"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
      {"\u03C2,\u03A3", "\u03C2,\u03C3"},
      {"\u212A,k,\u212B,\u00E5", "k,\u00E5"},
      {"\u1E9E\u00DF", "\u00DF\u00DF"},
      {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},
      {"\u200Bx\uFEFF,x", "\u200Bx\uFEFF,x"},
      {"\u3000\u2028x\u2029\u0085\u00A0", "x"},
      {"\x1C\x1D\x1Ex\x1F\x0B\x0C", "x"},
      {"a\tb, a b ,a\x0C" "b", "a\tb,a b,a\x0C" "b"},
      {std::string("a\0b,\0", 5), std::string("a\0b,\0", 5)},
      {"x\u0301,\u0301", "x\u0301,\u0301"},
      {"a\rb\r\nc\n\rd", "a,b,c,d"},
      {"'\u00A0'\u2003'x'\u2003'\u00A0'", "x"},
      {std::string(70, 'A') + "\u00C9," + std::string(70, 'a') + "\u00E9", std::string(70, 'a') + "\u00E9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(escaped(row.input));
    EXPECT_EQ(tidy::test::collect_text(ExactCopy(row.input).view()).joined, row.expected);
    EXPECT_EQ(reference::collect_words(row.input), row.expected) << "the reference model itself";
  }
}

// Each code point alone, then inside a word and at both of its edges: checks the
// whole lowercase and whitespace data, not just what the generator picks.
TEST(Differential, EveryCodePoint) {
  for (char32_t plane = 0; plane <= 0x10; ++plane) {
    std::u32string alone, framed;
    for (char32_t c = plane << 16; c <= (plane << 16 | 0xFFFF); ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      alone += std::u32string{c, U','};
      framed += std::u32string{c, U'x', c, c, U'y', c, U','};
    }
    // Planes 2 to 16 hold no cased letter and no whitespace today; alone is enough
    // there to notice if that changes.
    const std::string name = "every code point of plane " + std::to_string(plane);
    expect_same_as_reference(reference::encode_utf8(alone), name, false);
    if (plane <= 1) expect_same_as_reference(reference::encode_utf8(framed), name + ", framed", false);
  }
}

constexpr std::uint64_t FIRST_SEED = 20240601;
// Under an emulator, which runs the test about ten times slower, a third as
// many.
constexpr int UTF8_PARAGRAPHS = TIDY_WORDS_EMULATOR[0] == nullptr ? 3000 : 1000;

TEST(Differential, RandomParagraphs) {
  for (int i = 0; i < UTF8_PARAGRAPHS; ++i) {
    const std::uint64_t seed = FIRST_SEED + std::uint64_t(i);
    const std::string text = reference::encode_utf8(Paragraphs(seed).make(paragraph_size(seed)));
    expect_same_as_reference(text, "seed " + std::to_string(seed), true, seed);
    if (HasFailure()) return;
  }
}

// Every number of ranges from one to 64, spread over the threads the pool
// has: the words, their count and each word's first line as the reference has them,
// in memory and read from a file. Paragraphs of a few kilobytes, so that even
// 64 ranges hold words and many words recur across them.
TEST(Differential, EveryRangeCount) {
  static const tidy::test::TempDir dir;
  const std::string path = dir / "Doventa.txt";
  for (std::size_t threads = 1; threads <= 64; ++threads) {
    for (std::uint64_t round = 0; round < 3; ++round) {
      const std::uint64_t seed = FIRST_SEED + 100000 + threads * 3 + round;
      Rng rng(seed);
      const std::string text = reference::encode_utf8(Paragraphs(seed).make(1000 + rng.below(8000)));
      const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(threads) + " ranges";
      std::vector<std::size_t> first_lines;
      const std::vector<std::u32string> expected =
          reference::collect_word_list(reference::decode_utf8(text), &first_lines);
      const std::string joined = reference::join_words(expected);
      tidy::test::TextOptions options;
      options.ranges = threads;
      options.record_lines = true;
      const tidy::Words words = tidy::test::collect_text(ExactCopy(text).view(), options);
      ASSERT_EQ(words.joined, joined) << what << "\ninput: " << escaped(text);
      ASSERT_EQ(words.count, expected.size()) << what << "\ninput: " << escaped(text);
      ASSERT_EQ(words.lines.size(), first_lines.size()) << what << "\ninput: " << escaped(text);
      for (std::size_t i = 0; i < first_lines.size(); ++i) {
        ASSERT_EQ(words.lines[i], first_lines[i]) << what << ": the line of word " << i << "\ninput: " << escaped(text);
      }
      tidy::test::write_file(path, text);
      tidy::InputOptions read;
      read.ranges = threads;
      read.chunk = 1 + rng.below(4096);
      const tidy::Input in = tidy::read_input(tidy::system_files(), path, tidy::Codec("UTF-8"), read);
      ASSERT_FALSE(in.failure) << what << ": " << in.failure->reason;
      ASSERT_FALSE(in.decode_error) << what;
      ASSERT_EQ(in.words.joined, joined) << what << ", read from a file in chunks of " << read.chunk
                                         << "\ninput: " << escaped(text);
    }
  }
}

// Every thread count from 1 to 64, each range on a thread of its own where the
// pool gives one, into a set each up to four ranges and one set they share
// beyond (no lines are kept, so that the shared set is what runs there), on
// paragraphs large enough that every range meets words that others met first.
TEST(Differential, EveryThreadCountSharesOneSet) {
  for (std::size_t threads = 1; threads <= 64; ++threads) {
    for (std::uint64_t round = 0; round < 2; ++round) {
      const std::uint64_t seed = FIRST_SEED + 200000 + threads * 2 + round;
      Rng rng(seed);
      const std::string text = reference::encode_utf8(Paragraphs(seed).make(20000 + rng.below(40000)));
      const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads";
      const std::vector<std::u32string> expected = reference::collect_word_list(reference::decode_utf8(text));
      const std::string joined = reference::join_words(expected);
      tidy::test::TextOptions options;
      options.ranges = threads;
      const tidy::Words words = tidy::test::collect_text(ExactCopy(text).view(), options);
      ASSERT_EQ(words.count, expected.size()) << what << "\ninput: " << escaped(text);
      ASSERT_EQ(words.joined, joined) << what << "\ninput: " << escaped(text);
    }
  }
}

std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
  return reference::iconv_convert(to, from, in);
}

// The characters a codeset holds exactly: those that survive a round trip through
// it on their own. Asked once per character and remembered.
class Repertoire {
 public:
  explicit Repertoire(const char* codeset) : codeset_(codeset) {
    for (char32_t c = 0; c < 0x3100; ++c) {
      if ((c < 0xD800 || c > 0xDFFF) && holds(c)) sample_.push_back(c);
    }
  }
  bool holds(char32_t c) const {
    const auto it = known_.find(c);
    if (it != known_.end()) return it->second;
    const std::string utf8 = reference::encode_utf8(std::u32string(1, c));
    const auto bytes = convert(codeset_, "UTF-8", utf8);
    const bool ok = bytes && convert("UTF-8", codeset_, *bytes) == utf8;
    known_.emplace(c, ok);
    return ok;
  }
  const std::vector<char32_t>& sample() const { return sample_; }
  static bool accept(char32_t c, const void* self) { return static_cast<const Repertoire*>(self)->holds(c); }

 private:
  const char* codeset_;
  mutable std::map<char32_t, bool> known_;
  std::vector<char32_t> sample_;
};

// Text in `codeset`, decoded by the codec, collected and encoded back, against the
// reference's words encoded by iconv.
void expect_codeset_round_trip(const char* codeset, int paragraphs, std::uint64_t first_seed) {
  const Repertoire repertoire(codeset);
  ASSERT_GT(repertoire.sample().size(), 100u) << "iconv knows too little of " << codeset;
  const tidy::Codec codec(codeset);
  for (int i = 0; i < paragraphs; ++i) {
    const std::uint64_t seed = first_seed + std::uint64_t(i);
    const std::string text = reference::encode_utf8(
        Paragraphs(seed, &Repertoire::accept, &repertoire, &repertoire.sample()).make(paragraph_size(seed) / 4));
    const std::string what = std::string(codeset) + " seed " + std::to_string(seed) + "\ninput (as UTF-8): " + escaped(text);
    const auto bytes = convert(codeset, "UTF-8", text);
    ASSERT_TRUE(bytes) << what << ": the generator made text the codeset cannot hold";
    const auto decoded = tidy::test::decode_text(codec, *bytes);
    ASSERT_FALSE(decoded.stop) << what << ": decoding failed at byte " << *decoded.stop;
    ASSERT_EQ(decoded.text, text) << what;
    const tidy::Encoded encoded = codec.encode(tidy::test::collect_text(decoded.text).joined);
    const auto expected = convert(codeset, "UTF-8", reference::collect_words(text));
    // Read from a file as the command reads it: the same words, each with the
    // line it first appears on.
    std::string how;
    const tidy::Input in = read_streamed(*bytes, codec, seed, how);
    ASSERT_FALSE(in.failure || in.decode_error) << what << ", " << how;
    std::vector<std::size_t> first_lines;
    reference::collect_word_list(reference::decode_utf8(text), &first_lines);
    EXPECT_EQ(escaped(in.words.joined), escaped(reference::collect_words(text))) << what << ", " << how;
    if (codec.may_lack_lowercase()) {
      EXPECT_EQ(std::vector<std::uint64_t>(first_lines.begin(), first_lines.end()), in.words.lines) << what << ", " << how;
    } else {
      // No word can fail to encode, so no line is kept to name one.
      EXPECT_TRUE(in.words.lines.empty()) << what << ", " << how;
      EXPECT_TRUE(expected) << what << ": the codec holds every lowercase, it says, yet a word cannot be encoded";
    }
    if (!expected) {
      EXPECT_TRUE(encoded.error) << what << ": a lowercased word cannot be encoded, yet encode() succeeded";
    } else {
      ASSERT_FALSE(encoded.error) << what << ": encode() refused U+" << std::hex << unsigned(encoded.error->character);
      EXPECT_EQ(escaped(encoded.bytes), escaped(*expected)) << what;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Differential, Latin1) { expect_codeset_round_trip("ISO-8859-1", 300, 1000000); }
TEST(Differential, Koi8R) { expect_codeset_round_trip("KOI8-R", 300, 2000000); }
TEST(Differential, Gb18030) { expect_codeset_round_trip("GB18030", 300, 3000000); }
// Turkish: the lowercase of U+0130 holds U+0307, which the codeset lacks, so
// each word keeps its first line.
TEST(Differential, Latin5) { expect_codeset_round_trip("ISO-8859-9", 300, 4000000); }

// Random bytes made mostly of pieces near the edges of the well-formed UTF-8
// ranges, with ASCII runs long enough for the validator's 16-byte steps.
std::string random_bytes(std::uint64_t seed) {
  static constexpr unsigned char EDGES[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                            0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
                                            0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
  Rng rng(seed);
  std::string out;
  for (std::size_t pieces = rng.below(12); pieces > 0; --pieces) {
    switch (rng.below(4)) {
      case 0: out.append(rng.below(40), char('a' + rng.below(26))); break;
      case 1: out += reference::encode_utf8(std::u32string(1, rng.one_in(2) ? TRICKY[rng.below(std::size(TRICKY))]
                                                                              : rng.in(0x10000, 0x10FFFF))); break;
      default:
        for (std::size_t n = 1 + rng.below(4); n > 0; --n) out += char(EDGES[rng.below(std::size(EDGES))]);
    }
  }
  return out;
}

void expect_validators_agree(const std::string& bytes, const std::string& what) {
  const auto fast = tidy::find_invalid_utf8(ExactCopy(bytes).view());
  const auto plain = tidy::test::find_invalid_utf8_reference(ExactCopy(bytes).view());
  const auto shown = [](const std::optional<tidy::Utf8Error>& e) {
    return e ? "error at " + std::to_string(e->offset) + ", length " + std::to_string(e->length) : std::string("valid");
  };
  EXPECT_EQ(shown(fast), shown(plain)) << what << ": " << escaped(bytes);
}

TEST(Differential, Utf8ValidatorRows) {
  const std::string rows[] = {
      "", "\xC2", "\xE0\xA0", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x90\x80", std::string(17, 'a') + "\xC3",
      // former bugs
      // The 16-byte ASCII step ended exactly at the end and read the byte after it.
      std::string(16, 'a'), std::string(32, 'a'), "\xC3\xA9" + std::string(16, 'a'),
  };
  for (const std::string& row : rows) expect_validators_agree(row, "row");
}

TEST(Differential, Utf8ValidatorRandomBytes) {
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t seed = 4000000 + std::uint64_t(i);
    expect_validators_agree(random_bytes(seed), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

}  // namespace
