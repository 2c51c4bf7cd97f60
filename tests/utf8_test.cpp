// Strict UTF-8 validation: a table for both implementations, the fast path
// compared with the reference on seeded random bytes, and each vector check the
// CPU runs compared with it at every block boundary.
#include "utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "seeded_random.h"
#include "utf8_reference.h"
#include "vector_kernel.h"

namespace {

using namespace std::string_view_literals;
using tidy::test::hex;

std::string describe(const std::optional<tidy::Utf8Error>& e) {
  if (!e) return "valid";
  return "offset " + std::to_string(e->offset) + ", length " + std::to_string(e->length);
}

struct Case {
  std::string_view bytes;
  std::optional<tidy::Utf8Error> error;
};

const Case CASES[] = {
    {""sv, std::nullopt},
    {"plain ASCII\n\t\x7F\0"sv, std::nullopt},
    // The edges of every row of the table of well-formed sequences.
    {"\xC2\x80\xDF\xBF"sv, std::nullopt},
    {"\xE0\xA0\x80\xE0\xBF\xBF"sv, std::nullopt},
    {"\xE1\x80\x80\xEC\xBF\xBF"sv, std::nullopt},
    {"\xED\x80\x80\xED\x9F\xBF"sv, std::nullopt},
    {"\xEE\x80\x80\xEF\xBF\xBF"sv, std::nullopt},
    {"\xF0\x90\x80\x80\xF0\xBF\xBF\xBF"sv, std::nullopt},
    {"\xF1\x80\x80\x80\xF3\xBF\xBF\xBF"sv, std::nullopt},
    {"\xF4\x80\x80\x80\xF4\x8F\xBF\xBF"sv, std::nullopt},
    // Overlong forms.
    {"\xC0\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xC1\xBF"sv, tidy::Utf8Error{0, 1}},
    {"\xE0\x80\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xE0\x9F\xBF"sv, tidy::Utf8Error{0, 1}},
    {"\xF0\x80\x80\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xF0\x8F\xBF\xBF"sv, tidy::Utf8Error{0, 1}},
    // Surrogates.
    {"\xED\xA0\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xED\xBF\xBF"sv, tidy::Utf8Error{0, 1}},
    // Above U+10FFFF.
    {"\xF4\x90\x80\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xF4\xBF\xBF\xBF"sv, tidy::Utf8Error{0, 1}},
    {"\xF5\x80\x80\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xF7\xBF\xBF\xBF"sv, tidy::Utf8Error{0, 1}},
    {"\xF8\x88\x80\x80\x80"sv, tidy::Utf8Error{0, 1}},
    {"\xFE"sv, tidy::Utf8Error{0, 1}},
    {"\xFF"sv, tidy::Utf8Error{0, 1}},
    // Truncated at the end.
    {"\xC3"sv, tidy::Utf8Error{0, 1}},
    {"ab\xE2\x82"sv, tidy::Utf8Error{2, 2}},
    {"ab\xE2"sv, tidy::Utf8Error{2, 1}},
    {"\xF0\x9F\x98"sv, tidy::Utf8Error{0, 3}},
    {"\xF0\x9F"sv, tidy::Utf8Error{0, 2}},
    {"x\xF0"sv, tidy::Utf8Error{1, 1}},
    {"\xC3\xA9\xC3"sv, tidy::Utf8Error{2, 1}},
    // Truncated before ASCII or before another lead byte.
    {"\xC3("sv, tidy::Utf8Error{0, 1}},
    {"\xE2\x82("sv, tidy::Utf8Error{0, 2}},
    {"\xF0\x9F\x98" "a"sv, tidy::Utf8Error{0, 3}},
    {"\xE2\x82\xC3\xA9"sv, tidy::Utf8Error{0, 2}},
    {"\xF4\x8F\xBF\xF4"sv, tidy::Utf8Error{0, 3}},
    // Lone continuation bytes.
    {"\x80"sv, tidy::Utf8Error{0, 1}},
    {"a\xBF"sv, tidy::Utf8Error{1, 1}},
    {"\xC3\xA9\xA9"sv, tidy::Utf8Error{2, 1}},
    // Only the first error counts.
    {"ok\xC3(\xFF"sv, tidy::Utf8Error{2, 1}},
};

void expect_both(std::string_view bytes, const std::optional<tidy::Utf8Error>& expected) {
  EXPECT_EQ(describe(tidy::find_invalid_utf8(bytes)), describe(expected)) << "fast, bytes " << hex(bytes);
  EXPECT_EQ(describe(tidy::test::find_invalid_utf8_reference(bytes)), describe(expected))
      << "reference, bytes " << hex(bytes);
}

TEST(Utf8, Table) {
  for (const Case& c : CASES) {
    expect_both(c.bytes, c.error);
    // The same behind ASCII that the fast path skips in blocks.
    for (const std::size_t pad : {15u, 16u, 17u, 31u, 32u, 33u}) {
      const std::string padded = std::string(pad, 'p') + std::string(c.bytes);
      std::optional<tidy::Utf8Error> moved = c.error;
      if (moved) moved->offset += pad;
      expect_both(padded, moved);
    }
  }
}

// An ill-formed sequence at every position of ASCII text long enough for several
// blocks, and after it, so that every offset modulo 16 is covered.
TEST(Utf8, ErrorAtEveryPosition) {
  const std::string_view bad[] = {"\x80"sv, "\xC3"sv, "\xE2\x82"sv, "\xF0\x9F\x98"sv, "\xED\xA0\x80"sv,
                                  "\xFF"sv};
  const std::optional<tidy::Utf8Error> at[] = {
      tidy::Utf8Error{0, 1}, tidy::Utf8Error{0, 1}, tidy::Utf8Error{0, 2},
      tidy::Utf8Error{0, 3}, tidy::Utf8Error{0, 1}, tidy::Utf8Error{0, 1}};
  for (std::size_t k = 0; k < std::size(bad); ++k) {
    for (std::size_t len = 0; len <= 70; ++len) {
      for (std::size_t pos = 0; pos <= len; ++pos) {
        std::string bytes(len, 'x');
        bytes.insert(pos, bad[k]);
        std::optional<tidy::Utf8Error> expected = at[k];
        expected->offset = pos;
        expect_both(bytes, expected);
        // A valid character in the same place is no error.
        std::string good(len, 'x');
        good.insert(pos, "\xF0\x9F\x98\x80");
        expect_both(good, std::nullopt);
      }
    }
  }
}

// Random bytes, and mostly valid text with a few mutations, of lengths around
// the 16-byte words of the portable path and the 32- and 64-byte blocks of the
// vector checks.
std::string random_bytes(std::uint32_t seed, std::uint32_t round) {
  const std::string_view valid[] = {"a"sv, "Z"sv, "\n"sv, " "sv, "\xC2\x80"sv, "\xC3\xA9"sv,
                                    "\xDF\xBF"sv, "\xE0\xA0\x80"sv, "\xE2\x82\xAC"sv, "\xED\x9F\xBF"sv,
                                    "\xEE\x80\x80"sv, "\xEF\xBF\xBF"sv, "\xF0\x90\x80\x80"sv,
                                    "\xF4\x8F\xBF\xBF"sv, "\xF3\xA0\x80\x81"sv};
  tidy::test::Rng rng(seed);
  std::string bytes;
  if (round % 4 == 0) {
    for (std::size_t i = rng.below(201); i > 0; --i) bytes.push_back(char(rng.below(256)));
    return bytes;
  }
  // Every other round ASCII and two-byte characters only, which the portable
  // path takes eight bytes at a time.
  const std::size_t kinds = round % 2 == 0 ? std::size(valid) : 7;
  for (std::size_t i = rng.below(121); i > 0; --i) {
    if (rng.one_in(8)) {
      bytes.append(rng.below(71), 'q');
    } else {
      bytes += valid[rng.below(kinds)];
    }
  }
  for (std::size_t m = rng.below(4); m > 0 && !bytes.empty(); --m) {
    const std::size_t at = rng.below(bytes.size());
    switch (rng.below(4)) {
      case 0: bytes[at] = char(rng.below(256)); break;
      case 1: bytes.insert(at, 1, char(0x80 | rng.below(128))); break;
      case 2: bytes.erase(at, 1); break;
      default: bytes.resize(at); break;
    }
  }
  return bytes;
}

constexpr std::uint32_t BASE_SEED = 20240611;

TEST(Utf8, FastPathMatchesReferenceOnRandomBytes) {
  for (std::uint32_t round = 0; round < 20000; ++round) {
    const std::uint32_t seed = BASE_SEED + round;
    const std::string bytes = random_bytes(seed, round);
    const auto expected = tidy::test::find_invalid_utf8_reference(bytes);
    ASSERT_EQ(describe(tidy::find_invalid_utf8(bytes)), describe(expected)) << "seed " << seed << ", bytes " << hex(bytes);
    ASSERT_EQ(describe(tidy::find_invalid_utf8_portable(bytes)), describe(expected))
        << "portable path, seed " << seed << ", bytes " << hex(bytes);
  }
}

using Utf8CheckRow = tidy::test::VectorKernel<tidy::Utf8Check>;

class Utf8Checks : public testing::TestWithParam<Utf8CheckRow> {};

// A vector check says only valid or not: it must say so exactly when the
// reference finds no error, for the table's rows and an error or a long
// character at every place of texts that span several blocks, and for the
// random bytes above.
TEST_P(Utf8Checks, MatchReference) {
  std::string why;
  const tidy::Utf8Check check = tidy::test::usable_or_why(GetParam(), why);
  if (check == nullptr) GTEST_SKIP() << why;
  const auto expect_verdict = [&](std::string_view bytes, const std::string& what) {
    ASSERT_EQ(check(bytes), !tidy::test::find_invalid_utf8_reference(bytes)) << what << ", bytes " << hex(bytes);
  };
  for (const Case& c : CASES) {
    for (std::size_t pad = 0; pad <= 130; ++pad) {
      expect_verdict(std::string(pad, 'p') + std::string(c.bytes), "row after " + std::to_string(pad));
      expect_verdict(std::string(pad, 'p') + std::string(c.bytes) + std::string(130 - pad, 'p'),
                     "row at " + std::to_string(pad));
    }
  }
  for (const std::string_view piece : {"\x80"sv, "\xC3"sv, "\xE2\x82"sv, "\xF0\x9F\x98"sv, "\xED\xA0\x80"sv,
                                       "\xFF"sv, "\xC3\xA9"sv, "\xE2\x82\xAC"sv, "\xF0\x9F\x98\x80"sv}) {
    for (const std::size_t len : {63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
      for (std::size_t pos = 0; pos <= len; ++pos) {
        std::string bytes(len, 'x');
        bytes.insert(pos, piece);
        expect_verdict(bytes, hex(piece) + " at " + std::to_string(pos) + " of " + std::to_string(len));
        // Behind characters that are not ASCII, so that no block is skipped
        // as all ASCII.
        std::string mixed;
        while (mixed.size() < len) mixed += "\xC3\xA9";
        mixed.insert(pos - pos % 2, piece);
        expect_verdict(mixed, hex(piece) + " at " + std::to_string(pos - pos % 2) + " of accents");
        if (HasFailure()) return;
      }
    }
  }
  for (std::uint32_t round = 0; round < 20000; ++round) {
    const std::uint32_t seed = BASE_SEED + round;
    expect_verdict(random_bytes(seed, round), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, Utf8Checks,
                         testing::Values(Utf8CheckRow{"AVX2", "Avx2", tidy::AVX2_BUILT, tidy::test::kernel_of<tidy::Isa::avx2, &tidy::Kernels::validate_utf8>},
                                         Utf8CheckRow{"AVX-512", "Avx512", tidy::AVX512_BUILT,
                                                      tidy::test::kernel_of<tidy::Isa::avx512, &tidy::Kernels::validate_utf8>}),
                         tidy::test::KernelId());

}  // namespace

namespace {

// A text of megabytes is checked in pieces of a quarter megabyte on two
// threads: errors on either side of a cut, characters across one, and errors in
// two pieces must come out as in one piece.
TEST(Utf8, LargeTextCheckedInPieces) {
  constexpr std::size_t PIECE = std::size_t(256) << 10;
  std::string text;
  while (text.size() < (std::size_t(3) << 20)) text += "abc \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80,";
  ASSERT_FALSE(tidy::find_invalid_utf8(text));
  std::vector<std::vector<std::size_t>> cases{{5}, {text.size() - 2}, {5 * PIECE + 10, PIECE + 7}};
  for (std::size_t cut = PIECE; cut < text.size(); cut += 3 * PIECE) {
    for (const std::size_t at : {cut - 3, cut - 1, cut, cut + 1, cut + 2}) cases.push_back({at});
  }
  for (const auto& places : cases) {
    for (const char bad : {'\x80', '\xFF', '\xC3'}) {
      std::string broken = text;
      std::string where;
      for (const std::size_t at : places) {
        broken[at] = bad;
        where += ' ';
        where += std::to_string(at);
      }
      const auto expected = tidy::test::find_invalid_utf8_reference(broken);
      const auto got = tidy::find_invalid_utf8(broken);
      ASSERT_EQ(got.has_value(), expected.has_value())
          << "byte " << int(static_cast<unsigned char>(bad)) << " at" << where;
      if (expected) {
        EXPECT_EQ(got->offset, expected->offset) << "at" << where;
        EXPECT_EQ(got->length, expected->length) << "at" << where;
      }
    }
  }
}

}  // namespace
