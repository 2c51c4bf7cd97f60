// The table's Unicode version against ICU's ages (unicode_age.h).
#include "unicode_age.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

#include "unicode.h"

namespace unicode_age {

std::string Version::text() const { return std::to_string(major) + "." + std::to_string(minor); }

Version table_version() { return {tidy::LOWER_TABLE_UNICODE[0], tidy::LOWER_TABLE_UNICODE[1]}; }

Version icu_version() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  // ICU gives four version fields; the last two are dropped, so versions that differ only there
  // compare as the same.
  return {v[0], v[1]};
}

bool table_assigns(char32_t c) {
  UVersionInfo v;
  u_charAge(UChar32(c), v);
  // 0.0 for a character ICU does not assign, nor then the table's version.
  const Version age{v[0], v[1]};
  return age != Version{} && age <= table_version();
}

std::u32string icu_lowercase(char32_t c) {
  UChar in[2];
  int32_t in_len = 1;
  if (c < 0x10000) {
    in[0] = UChar(c);
  } else {
    // 0xD7C0 is 0xD800 - (0x10000 >> 10), which takes off the 0x10000 offset in the same step:
    // U+10400 gives 0xD7C0 + 0x41 = 0xD801, then 0xDC00.
    in[0] = UChar(0xD7C0 + (c >> 10));
    in[1] = UChar(0xDC00 | (c & 0x3FF));
    in_len = 2;
  }
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  std::u32string result;
  // Also taken when the result outgrows the eight units of out. The marker equals no real
  // lowercase form, so for an assigned character compare_table lists a mismatch.
  if (U_FAILURE(status)) return U"<ICU error>";
  for (int32_t i = 0; i < out_len; ++i) {
    const char32_t unit = out[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < out_len) {
      // The ++i consumes the low surrogate, so the loop does not push it again as a character of
      // its own.
      result.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t(out[++i]) - 0xDC00));
    } else {
      result.push_back(unit);
    }
  }
  return result;
}

// Characters the table's version assigns must match the source exactly. For the others the table
// must return the character itself, and a source that lowercases them only adds to the added list,
// not to the mismatches.
Comparison compare_table(const std::function<std::u32string(char32_t)>& lowercase) {
  Comparison result;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char32_t out[2] = {0, 0};
    const std::u32string ours(out, std::size_t(tidy::lowercase_full(c, out)));
    const std::u32string theirs = lowercase(c);
    if (table_assigns(c)) {
      if (ours != theirs) {
        result.mismatches.push_back(code_point(c) + " lowercases to " + code_points(ours) + ", the source says " +
                                    code_points(theirs));
      }
    } else {
      if (ours != std::u32string{c}) {
        result.mismatches.push_back(code_point(c) + " is not assigned in Unicode " + table_version().text() +
                                    " but the table lowercases it to " + code_points(ours));
      }
      if (theirs != std::u32string{c}) result.added.push_back(c);
    }
  }
  return result;
}

std::string code_point(char32_t c) {
  char buf[16];
  // Pads to at least four digits: 0x41 gives U+0041, 0x10FFFF gives U+10FFFF.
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

}  // namespace unicode_age
