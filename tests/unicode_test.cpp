// The character data of word collection, checked against ICU for every code
// point. The table follows the Unicode version it states (unicode_age.h), so a
// newer ICU names what its Unicode adds rather than failing.
#include "unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "icu_case.h"
#include "table_follows.h"
#include "whitespace_table.h"

namespace {

using tidy::test::expect_table_follows;

using tidy::test::code_point;
using tidy::test::code_points;

using tidy::test::icu::is_whitespace;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(Unicode, LowercaseMatchesIcuForEveryCodePoint) {
  expect_table_follows("ICU " U_ICU_VERSION, tidy::test::icu_version(), tidy::test::icu_lowercase);
}

TEST(Unicode, WhitespaceMatchesIcuForEveryCodePoint) {
  int count = 0;
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    const bool ours = tidy::is_whitespace(c);
    count += ours;
    if (ours != is_whitespace(c)) {
      ADD_FAILURE() << code_point(c) << (ours ? " is" : " is not")
                    << " whitespace here but the opposite in ICU";
      ASSERT_LT(++mismatches, 20) << "stopping after 20 mismatches";
    }
  }
  EXPECT_EQ(count, 29);
  // The list the tests and the reference model without ICU use.
  std::u32string listed(std::begin(tidy::test::WHITESPACE), std::end(tidy::test::WHITESPACE));
  std::u32string icu;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_surrogate(c) && is_whitespace(c)) icu.push_back(c);
  }
  EXPECT_EQ(code_points(listed), code_points(icu)) << "whitespace_table.h against ICU";
}

}  // namespace
