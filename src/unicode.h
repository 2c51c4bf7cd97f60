// Unicode character data for word collection: the lowercase mapping of a single
// character, through a table generated from ICU's case data (lower_table.h), and
// the whitespace set used for trimming, plus UTF-8 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Generated from ICU's case data by gen_lower_table, and kept in the source tree.
#include "lower_table.h"

namespace tidy {

// The 29 characters trimmed from both ends of a word: general category Zs, or
// bidirectional class WS, B or S.
constexpr bool is_whitespace(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Writes the full lowercase mapping of `c`, taken alone with no context or language
// rule, to `out` and returns how many characters it has (1, or 2 for U+0130).
constexpr int lowercase_full(char32_t c, char32_t out[2]) {
  // U+0130 is the only character whose unconditional full lowercase mapping differs
  // from the simple one; the other special cases (final sigma, Lithuanian, Turkish
  // and Azeri) depend on context or language and never apply here. The table's
  // generator refuses any other, and a test walks every code point against ICU.
  if (c == 0x130) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  if (c > 0x10FFFF) {
    out[0] = c;
    return 1;
  }
  out[0] = char32_t(std::int32_t(c) + LOWER_DELTA[LOWER_BLOCK[c >> 8]][c & 0xFF]);
  return 1;
}

// Number of bytes of the UTF-8 sequence that starts with `lead`, for valid text.
constexpr int utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Decodes the character at `p` of valid UTF-8 text; `len` receives its byte count.
inline char32_t utf8_decode(const char* p, int& len) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  len = utf8_length(s[0]);
  switch (len) {
    case 1: return s[0];
    case 2: return char32_t(s[0] & 0x1F) << 6 | char32_t(s[1] & 0x3F);
    case 3: return char32_t(s[0] & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | char32_t(s[2] & 0x3F);
    default:
      return char32_t(s[0] & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 |
             char32_t(s[2] & 0x3F) << 6 | char32_t(s[3] & 0x3F);
  }
}

// Encodes `c` at `o`, which has room for four bytes, and returns the byte after it.
constexpr char* put_utf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = char(c);
  } else if (c < 0x800) {
    *o++ = char(0xC0 | (c >> 6));
    *o++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = char(0xE0 | (c >> 12));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  } else {
    *o++ = char(0xF0 | (c >> 18));
    *o++ = char(0x80 | ((c >> 12) & 0x3F));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  }
  return o;
}

}  // namespace tidy
