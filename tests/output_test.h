// What the output tests of every system share: the files, the input they all
// use, and how they run the binary and look at what it left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"

namespace tidy::test::output {

inline const std::string IN = "Doventa.txt";
inline const std::string OUT = "Doventa_unique.txt";
// The input every test uses, and what it makes.
inline const std::string INPUT = "Alpha, BETA\r\nalpha";
inline const std::string RESULT = "alpha,beta";
inline const std::string OLD = "the old output,\nwhich must survive every failure\r\n";
inline const std::string REFUSAL =
    "tidy-words: Doventa_unique.txt: refusing to write: it is the input file itself\n";

inline Result run_in(const TempDir& dir) { return run_tidy_words(dir.path(), ascii_env()); }

inline void expect_names(const std::string& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(joined(list_dir(dir)), joined(names)) << "in " << dir;
}

}  // namespace tidy::test::output
