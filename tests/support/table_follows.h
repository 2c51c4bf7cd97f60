// The lowercase table against a source of case data of some Unicode version,
// for the tests that compare it with one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "unicode_age.h"

namespace tidy::test {

// The table against `lowercase`, the case data of Unicode `version` from
// `source`: a failure for each character the table's version assigns that
// maps otherwise, and a note naming the characters a later version added.
inline void expect_table_follows(const std::string& source, Version version,
                          const std::function<std::u32string(char32_t)>& lowercase) {
  const Version table = table_version();
  if (version < table) {
    GTEST_SKIP() << source << " has Unicode " << version.text() << ", older than the table's " << table.text()
                 << ": it cannot check the characters in between";
  }
  if (icu_version() < table) {
    GTEST_SKIP() << "this ICU has Unicode " << icu_version().text() << ", older than the table's "
                 << table.text() << ": it cannot say which characters the table's version assigns";
  }
  const Comparison found = compare_table(lowercase);
  for (std::size_t i = 0; i < found.mismatches.size() && i < 20; ++i) ADD_FAILURE() << found.mismatches[i];
  EXPECT_EQ(found.mismatches.size(), 0u) << "characters of Unicode " << table.text() << " that " << source
                                         << " lowercases otherwise";
  if (!found.added.empty()) {
    std::string names;
    for (const char32_t c : found.added) names.append(" ").append(code_point(c));
    std::printf("%s, with Unicode %s, lowercases %zu characters that the table's Unicode %s does not assign, "
                "and that the table leaves as they are:%s\n",
                source.c_str(), version.text().c_str(), found.added.size(), table.text().c_str(), names.c_str());
    ::testing::Test::RecordProperty(std::string("added_by_").append(version.text()), names);
  }
}

}  // namespace tidy::test
