// The character data of word collection, checked against ICU for every code
// point. The table follows the Unicode version it states (unicode_age.h), so a
// newer ICU names what its Unicode adds rather than failing.
#include "unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>

#include "table_follows.h"

namespace {

using tidy::test::expect_table_follows;

using unicode_age::code_point;

bool icu_whitespace(char32_t c) {
  const auto dir = u_charDirection(UChar32(c));
  return u_charType(UChar32(c)) == U_SPACE_SEPARATOR || dir == U_WHITE_SPACE_NEUTRAL ||
         dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(Unicode, LowercaseMatchesIcuForEveryCodePoint) {
  expect_table_follows("ICU " U_ICU_VERSION, unicode_age::icu_version(), unicode_age::icu_lowercase);
}

TEST(Unicode, WhitespaceMatchesIcuForEveryCodePoint) {
  int count = 0;
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    const bool ours = tidy::is_whitespace(c);
    count += ours;
    if (ours != icu_whitespace(c)) {
      ADD_FAILURE() << code_point(c) << (ours ? " is" : " is not")
                    << " whitespace here but the opposite in ICU";
      ASSERT_LT(++mismatches, 20) << "stopping after 20 mismatches";
    }
  }
  EXPECT_EQ(count, 29);
}

}  // namespace
