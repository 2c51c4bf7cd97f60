// What main makes of an exception out of the run: a limit (out of memory, more
// words than the set can hold) is status 71 with its message, any other fault
// 70, and neither touches the output. The run here is a stand-in that throws
// (throwing_run.cpp) under the command's own main.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

using namespace tidy::test;

TEST(Main, ExceptionsBecomeStatusesAndMessages) {
  struct Row {
    const char* thrown;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"length_error", 71, "tidy-words: Doventa.txt: more distinct words than the word set can hold\n"},
      {"bad_alloc", 71, "tidy-words: Doventa.txt: out of memory\n"},
      {"runtime_error", 70, "tidy-words: error: the system cannot convert the codeset\n"},
      {"nothing", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("the run throws ") + row.thrown);
    TempDir dir;
    write_file(dir / "Doventa.txt", "a,b");
    write_file(dir / "Doventa_unique.txt", "old");
    const Command command = tidy_words_command(TIDY_WORDS_THROWING_MAIN, dir.path(),
                                               {std::string("TIDY_WORDS_TEST_THROW=") + row.thrown});
    const Result run = run_command(command);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(escaped(run.err), escaped(as_printed(row.err)));
    EXPECT_EQ(escaped(read_file(dir / "Doventa_unique.txt").value_or("<absent>")), escaped("old"));
  }
}

}  // namespace
