// Golden command-line cases as a table: each row runs the real binary in a
// fresh directory and compares the exit status, standard error and the files
// left behind. The rows live with their tests, here only what runs them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"

namespace tidy::test {

inline constexpr std::string_view IN = "Doventa.txt";
inline constexpr std::string_view OUT = "Doventa_unique.txt";
inline constexpr std::string_view NO_WORDS = "tidy-words: warning: Doventa.txt holds no words\n";

// What standard error must hold: exactly `text`, or text matching it as a
// pattern in which `*` stands for anything.
struct Err {
  std::string text;
  bool pattern = false;
};
inline Err says(std::string_view text) { return {std::string(text), false}; }
inline Err matches(std::string_view pattern) { return {std::string(pattern), true}; }

// What Doventa_unique.txt must hold afterwards.
struct Output {
  enum Kind { bytes, absent, unchanged } kind = absent;
  std::string_view content;
};
inline constexpr Output gets(std::string_view content) { return {Output::bytes, content}; }
inline constexpr Output ABSENT{Output::absent, {}};
inline constexpr Output UNCHANGED{Output::unchanged, {}};

struct Row {
  std::string_view name = {};
  std::optional<std::string_view> input = std::nullopt;       // no Doventa.txt
  std::optional<std::string_view> old_output = std::nullopt;  // no Doventa_unique.txt before the run
  // The binary's environment, by default where it reads and writes UTF-8.
  std::vector<std::string> env = utf8_env();
  std::vector<std::string> args = {};
  int status = 0;
  Err err = says("");
  Output output = ABSENT;
  // Anything else the directory needs before the run.
  void (*setup)(const TempDir&) = nullptr;
};

inline std::string describe(const Row& row) {
  std::string out(row.name);
  out += ": input ";
  out += row.input ? escaped(*row.input) : "absent";
  out += ", old output ";
  out += row.old_output ? escaped(*row.old_output) : "absent";
  out += ", env";
  for (const auto& e : row.env) out.append(" ").append(e);
  out += ", args";
  for (const auto& a : row.args) out.append(" ").append(escaped(a));
  return out;
}

inline void check(const Row& row) {
  SCOPED_TRACE(describe(row));
  TempDir dir;
  if (row.input) write_file(dir / IN, *row.input);
  if (row.old_output) write_file(dir / OUT, *row.old_output);
  if (row.setup) row.setup(dir);
  std::vector<std::string> expected_names = list_dir(dir.path());

  const Result run = run_tidy_words(dir.path(), row.env, row.args);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(escaped(run.out), escaped(""));
  if (row.err.pattern) {
    EXPECT_TRUE(glob_match(row.err.text, run.err))
        << "stderr " << escaped(run.err) << " does not match " << row.err.text;
  } else {
    EXPECT_EQ(escaped(run.err), escaped(row.err.text));
  }
  const std::optional<std::string> output = read_file(dir / OUT);
  switch (row.output.kind) {
    case Output::bytes:
      ASSERT_TRUE(output) << "no output file";
      EXPECT_EQ(escaped(*output), escaped(row.output.content));
      if (!row.old_output) expected_names.push_back(std::string(OUT));
      break;
    case Output::absent:
      EXPECT_FALSE(output) << "output " << escaped(output.value_or(""));
      break;
    case Output::unchanged:
      ASSERT_TRUE(output) << "the old output is gone";
      EXPECT_EQ(escaped(*output), escaped(*row.old_output));
      break;
  }
  if (row.input) {
    EXPECT_EQ(escaped(read_file(dir / IN).value_or("<gone>")), escaped(*row.input));
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(joined(list_dir(dir.path())), joined(expected_names));
}

}  // namespace tidy::test
