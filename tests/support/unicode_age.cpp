// The table's Unicode version against ICU's ages (unicode_age.h).
#include "unicode_age.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "icu_case.h"
#include "unicode.h"

namespace tidy::test {

// Sorts every code point except the surrogates by whether ICU dates it to the table's Unicode
// version or earlier, then compares the table's lowercase with a caller's source. Differences on
// assigned characters become mismatches, while those on the rest count as additions. The age test
// underlies both, so an ICU older than the table would misfile characters.
std::string Version::text() const { return std::to_string(major) + "." + std::to_string(minor); }

Version table_version() { return {tidy::LOWER_TABLE_UNICODE[0], tidy::LOWER_TABLE_UNICODE[1]}; }

Version icu_version() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  return {v[0], v[1]};
}

bool table_assigns(char32_t c) {
  UVersionInfo v;
  u_charAge(UChar32(c), v);
  // 0.0 for a character ICU does not assign, nor then the table's version.
  const Version age{v[0], v[1]};
  // Major compares before minor, as numbers: 9.0 precedes 15.1.
  return age != Version{} && age <= table_version();
}

std::u32string icu_lowercase(char32_t c) {
  std::u32string lower = icu::lowercase(c);
  // The marker keeps a failed conversion readable in a mismatch message, where an empty string
  // would show nothing.
  return lower.empty() ? U"<ICU error>" : lower;
}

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
      // The table must leave an unassigned character alone, whatever the source says; one
      // character can land in both lists.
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
  // Pads to at least four digits: U+0041, but U+1F600.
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

}  // namespace tidy::test
