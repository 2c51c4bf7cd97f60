// What ICU says of one code point taken alone, for the lowercase table's
// generator and for the tests that check the table and the reference model:
// one copy, so that they cannot come to ask ICU different questions. Only
// programs that link ICU include it; the command itself does not.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

namespace tidy::test::icu {

// ICU's full lowercase mapping of `c` as a one-character string in the root
// locale: no language rule, and no neighbour for a context rule (final sigma)
// to see. Empty when ICU fails, which a real mapping never is.
inline std::u32string lowercase(char32_t c) {
  UChar in[2];
  int32_t in_len = 1;
  if (c < 0x10000) {
    in[0] = UChar(c);
  } else {
    in[0] = UChar(0xD800 + ((c - 0x10000) >> 10));
    in[1] = UChar(0xDC00 + ((c - 0x10000) & 0x3FF));
    in_len = 2;
  }
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) return {};
  std::u32string result;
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

// Whitespace for trimming, as ICU classifies `c`: general category Zs, or
// bidirectional class WS, B or S.
inline bool is_whitespace(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  const UCharDirection dir = u_charDirection(cp);
  return u_charType(cp) == U_SPACE_SEPARATOR || dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR ||
         dir == U_SEGMENT_SEPARATOR;
}

}  // namespace tidy::test::icu
