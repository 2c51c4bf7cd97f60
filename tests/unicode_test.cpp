// The character data of word collection, checked against ICU for every code point.
#include "unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <string>

namespace {

std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::string code_points(const std::u32string& s) {
  std::string out;
  for (const char32_t c : s) {
    if (!out.empty()) out += ' ';
    out += code_point(c);
  }
  return out;
}

// ICU's full lowercasing of `c` taken alone, in the root locale (no language
// rule), as code points.
std::u32string icu_lowercase(char32_t c) {
  UChar in[2];
  int32_t in_len = 1;
  if (c < 0x10000) {
    in[0] = UChar(c);
  } else {
    in[0] = UChar(0xD7C0 + (c >> 10));
    in[1] = UChar(0xDC00 | (c & 0x3FF));
    in_len = 2;
  }
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  std::u32string result;
  if (U_FAILURE(status)) return U"<ICU error>";
  for (int32_t i = 0; i < out_len; ++i) {
    const char32_t unit = out[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < out_len) {
      result.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t(out[++i]) - 0xDC00));
    } else {
      result.push_back(unit);
    }
  }
  return result;
}

bool icu_whitespace(char32_t c) {
  const auto dir = u_charDirection(UChar32(c));
  return u_charType(UChar32(c)) == U_SPACE_SEPARATOR || dir == U_WHITE_SPACE_NEUTRAL ||
         dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(Unicode, LowercaseMatchesIcuForEveryCodePoint) {
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    char32_t out[2] = {0, 0};
    const int n = tidy::lowercase_full(c, out);
    ASSERT_TRUE(n == 1 || n == 2) << code_point(c) << " gave " << n << " characters";
    const std::u32string ours(out, std::size_t(n));
    const std::u32string icu = icu_lowercase(c);
    if (ours != icu) {
      ADD_FAILURE() << code_point(c) << " lowercases to " << code_points(ours) << ", ICU says "
                    << code_points(icu);
      ASSERT_LT(++mismatches, 20) << "stopping after 20 mismatches";
    }
  }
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
