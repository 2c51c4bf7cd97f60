// Which Unicode the command's lowercase table follows, against the machine's
// ICU or another source of case data that may be older or newer: the table
// states its version, ICU's ages say which characters that version assigns,
// and a later Unicode's additions are named rather than taken for faults.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <vector>

namespace tidy::test {

struct Version {
  int major = 0;
  int minor = 0;
  auto operator<=>(const Version&) const = default;
  std::string text() const;
};

// The version the table states, and the one of this ICU's data.
Version table_version();
Version icu_version();

// Whether the table's version assigns `c`, by ICU's u_charAge; known only where
// ICU is not older than the table.
bool table_assigns(char32_t c);

// ICU's full lowercasing of `c` taken alone, in the root locale (no language
// rule), as code points.
std::u32string icu_lowercase(char32_t c);

// The table against `lowercase`, a source of Unicode `version`, which must not
// be older than the table's, over every code point: each one the table's
// version assigns must map alike, and every other one maps to itself in the
// table; the characters of a later version that `lowercase` maps otherwise are
// its additions.
struct Comparison {
  std::vector<std::string> mismatches;
  std::vector<char32_t> added;
};
Comparison compare_table(const std::function<std::u32string(char32_t)>& lowercase);

std::string code_point(char32_t c);
std::string code_points(const std::u32string& s);

}  // namespace tidy::test
