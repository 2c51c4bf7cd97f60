// The vector scan kernels against the portable one.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "scan.h"
#include "seeded_random.h"
#include "unicode.h"
#include "utf8_reference.h"
#include "vector_kernel.h"

namespace {

using tidy::test::hex;

struct Scan {
  std::string lowered;
  std::vector<std::uint64_t> separators, apostrophes, special, spaces;
};

Scan scan(tidy::ScanKernel kernel, std::string_view text) {
  const std::size_t words = (text.size() + 63) / 64;
  const std::vector<std::uint64_t> none(words);
  Scan s{std::string(words * 64, '\0'), none, none, none, none};
  kernel(text.data(), text.size(), s.lowered.data(),
         tidy::ScanMasks{s.separators.data(), s.apostrophes.data(), s.special.data(), s.spaces.data()});
  s.lowered.resize(text.size());
  return s;
}

// A vector kernel must agree with the portable one on the masks and on every
// byte that neither marks special. It may lowercase more than the portable one,
// which leaves everything beyond Latin-1 to the per-character path: a character
// that only the portable one marks must come out as its lowercase form.
void expect_same_scan(tidy::ScanKernel kernel, std::string_view text, const std::string& what) {
  const Scan a = scan(tidy::scan_portable, text), b = scan(kernel, text);
  ASSERT_EQ(a.separators, b.separators) << what << ": separators of " << hex(text);
  ASSERT_EQ(a.apostrophes, b.apostrophes) << what << ": apostrophes of " << hex(text);
  ASSERT_EQ(a.spaces, b.spaces) << what << ": spaces of " << hex(text);
  const auto special = [](const Scan& s, std::size_t i) { return (s.special[i / 64] >> (i % 64) & 1) != 0; };
  for (std::size_t i = 0; i < text.size();) {
    int len = 0;
    const char32_t c = tidy::utf8_decode(text.data() + i, len);
    const auto at = [&] {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
      return what + ": " + name + " at byte " + std::to_string(i) + " of " + hex(text);
    };
    bool only_portable = false;
    for (std::size_t k = i; k < i + std::size_t(len); ++k) {
      ASSERT_TRUE(!special(b, k) || special(a, k)) << at() << ": marked by the vector kernel alone";
      only_portable |= special(a, k) && !special(b, k);
      if (!special(a, k)) {
        ASSERT_EQ(a.lowered[k], b.lowered[k]) << at();
      }
    }
    if (only_portable) {
      for (std::size_t k = i; k < i + std::size_t(len); ++k) ASSERT_FALSE(special(b, k)) << at() << ": marked in part";
      char32_t lower[2];
      ASSERT_EQ(tidy::lowercase_full(c, lower), 1) << at();
      std::string expected;
      tidy::test::utf8_append(expected, lower[0]);
      ASSERT_EQ(hex(b.lowered.substr(i, std::size_t(len))), hex(expected)) << at();
    }
    i += std::size_t(len);
  }
}

// The masks' bit count against the standard library's, on the edges and on
// seeded random words of every density.
TEST(Scan, MarkedCountsAsPopcount) {
  for (const std::uint64_t edge : {std::uint64_t(0), std::uint64_t(1), ~std::uint64_t(0), std::uint64_t(1) << 63,
                                   std::uint64_t(0x8000000000000001u), std::uint64_t(0x5555555555555555u)}) {
    ASSERT_EQ(tidy::marked(edge), unsigned(std::popcount(edge))) << std::hex << edge;
  }
  tidy::test::Rng random(64);
  for (int round = 0; round < 100000; ++round) {
    std::uint64_t mask = random.next();
    // Sparser and denser words than a uniform draw gives.
    for (int k = round % 4; k > 0; --k) mask = round % 8 < 4 ? mask & random.next() : mask | random.next();
    ASSERT_EQ(tidy::marked(mask), unsigned(std::popcount(mask))) << std::hex << mask;
  }
}

TEST(Scan, PortableKernelMarksAndLowercases) {
  // Latin-1 capitals after C3 gain 0x20, but for U+00D7 and U+00DF; anything else
  // beyond ASCII is special, and apostrophes are marked apart.
  const std::string text = "A,\xC3\x80\xC3\x97\xC3\x9E\xC3\x9F\r'\xCE\xA3\nZ";
  const Scan s = scan(tidy::scan_portable, text);
  EXPECT_EQ(hex(s.lowered.substr(0, 10)), hex("a,\xC3\xA0\xC3\x97\xC3\xBE\xC3\x9F"));
  EXPECT_EQ(s.lowered[text.size() - 1], 'z');
  EXPECT_EQ(s.separators[0], (1u << 1) | (1u << 10) | (1u << 14));
  EXPECT_EQ(s.apostrophes[0], 1u << 11);
  EXPECT_EQ(s.special[0], (1u << 12) | (1u << 13));
  EXPECT_EQ(s.spaces[0], (1u << 10) | (1u << 14));  // CR and LF are whitespace too
  // ASCII whitespace is U+0009..U+000D and U+001C..U+0020, and nothing around it.
  const Scan w = scan(tidy::scan_portable, "\x08\t\n\x0B\x0C\r\x0E\x1B\x1C\x1F !\xC2\xA0");
  EXPECT_EQ(w.spaces[0], 0b11100111110u);
}

using ScanKernelRow = tidy::test::VectorKernel<tidy::ScanKernel>;

class ScanKernels : public testing::TestWithParam<ScanKernelRow> {};

// C3 pairs, Greek and Cyrillic letters and separators on every side of the
// 32- and 64-byte steps, and seeded random texts.
TEST_P(ScanKernels, MatchPortable) {
  std::string why;
  const tidy::ScanKernel kernel = tidy::test::usable_or_why(GetParam(), why);
  if (kernel == nullptr) GTEST_SKIP() << why;
  for (std::size_t at = 0; at < 200; ++at) {
    for (const std::string_view piece :
         {"\xC3\x89", "\xC3\x97", ",", "'", " ", "\xCE\xA3", "\xD0\x81", "\xE2\x80\xA8"}) {
      std::string text(at, 'Q');
      text += piece;
      text += "Xy";
      expect_same_scan(kernel, text, "piece " + hex(piece) + " at " + std::to_string(at));
    }
  }
  // Every character with lead byte CE..D1, whose lowercase form a vector
  // kernel may compute, on either side of a step's or a block's end, after
  // each kind of byte and before each kind of byte.
  for (char32_t c = 0x380; c < 0x480; ++c) {
    std::string letter;
    tidy::test::utf8_append(letter, c);
    for (const std::size_t at : {0u, 1u, 30u, 31u, 32u, 62u, 63u, 64u, 65u, 126u, 127u, 128u}) {
      std::string text(at, 'Q');
      text += letter + letter + ",\xC3\x80" + letter + "\xE2\x80\x83" + letter + "a";
      expect_same_scan(kernel, text, "letter at " + std::to_string(at));
    }
  }
  const std::string_view pieces[] = {"a", "Z", "M", " ", ",", "\n", "\r", "'", "\t", "\x0B", "\x08", "\x0E",
                                     "\x1B", "\x1C", "\x1F", "!", "\xC3\x80", "\xC3\x9E",
                                     "\xC3\x97", "\xC3\xA9", "\xC3\xBF", "\xC2\xA0", "\xC4\xB0", "\xCE\xA3",
                                     "\xCE\x86", "\xCE\x8F", "\xCE\x90", "\xCE\xA2", "\xCE\xA0", "\xCF\x83",
                                     "\xCF\x8F", "\xD0\x80", "\xD0\xAF", "\xD0\xB0", "\xD1\x9F", "\xD1\xA0",
                                     "\xE2\x80\x83", "\xF0\x90\x90\x80", "@", "[", "`", "{"};
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    tidy::test::Rng rng(seed);
    std::string text;
    for (std::size_t i = rng.below(301); i > 0; --i) text += pieces[rng.below(std::size(pieces))];
    expect_same_scan(kernel, text, "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, ScanKernels,
                         testing::Values(ScanKernelRow{"AVX2", "Avx2", tidy::AVX2_BUILT, tidy::test::kernel_of<tidy::Isa::avx2, &tidy::Kernels::scan>},
                                         ScanKernelRow{"AVX-512", "Avx512", tidy::AVX512_BUILT,
                                                       tidy::test::kernel_of<tidy::Isa::avx512, &tidy::Kernels::scan>}),
                         tidy::test::KernelId());

}  // namespace
