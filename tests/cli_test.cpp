// Golden command-line cases: each row runs the real binary in a fresh directory
// and compares the exit status, standard error and the files left behind. These
// hold on every system, in UTF-8; the locales of POSIX systems and the code
// pages of Windows have rows of their own (cli_posix_test.cpp,
// cli_win32_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "collect_text.h"
#include "os/failure.h"
#include "golden.h"
#include "reference_model.h"
#include "collect.h"

namespace {

using namespace std::string_view_literals;
using namespace tidy::test;
// Rather than the C library's gets, which MinGW-w64 still declares.
using tidy::test::gets;

void make_input_directory(const TempDir& dir) { make_dir(dir / IN); }

// What the binary says when the system gives `err` for `file`.
std::string system_says(std::string_view file, int err) {
  return "tidy-words: " + std::string(file) + ": " + tidy::system_reason(err) + "\n";
}

TEST(Cli, GoldenCases) {
  const std::string NO_INPUT = system_says(IN, ERR_NO_SUCH_FILE);
  const Row rows[] = {
      // Success is silent; the output is the words joined by commas with no line end.
      {.name = "words", .input = "Apple, banana\napple,Banana , cherry", .output = gets("apple,banana,cherry")},
      {.name = "one word", .input = "Cat", .output = gets("cat")},
      {.name = "one word, line end", .input = "Cat\n", .output = gets("cat")},
      {.name = "one word, CR LF", .input = "Cat\r\n", .output = gets("cat")},
      {.name = "LF", .input = "a\nb\nc\n", .output = gets("a,b,c")},
      {.name = "LF, no final", .input = "a\nb\nc", .output = gets("a,b,c")},
      {.name = "CR LF", .input = "a\r\nb\r\nc\r\n", .output = gets("a,b,c")},
      {.name = "CR", .input = "a\rb\rc\r", .output = gets("a,b,c")},
      {.name = "lone CR", .input = "ice\rcream", .output = gets("ice,cream")},
      {.name = "form feed", .input = "a\fb", .output = gets("a\fb")},
      {.name = "byte-order mark kept", .input = "\xEF\xBB\xBF" "Cat", .output = gets("\xEF\xBB\xBF" "cat")},
      {.name = "NUL", .input = "a\0B"sv, .output = gets("a\0b"sv)},
      {.name = "old longer output replaced", .input = "x",
       .old_output = "an older, much longer output,\nwith more words than the new one\n", .output = gets("x")},

      // Arguments change nothing.
      {.name = "--help", .input = "a\nb\nc", .args = {"--help"}, .output = gets("a,b,c")},
      {.name = "two arguments", .input = "a\nb\nc", .args = {"x", "y"}, .output = gets("a,b,c")},
      {.name = "a file name", .input = "a\nb\nc", .args = {"other.txt", "-o", "Doventa.txt"},
       .output = gets("a,b,c")},

      // No word: an empty output and one warning.
      {.name = "empty", .input = "", .err = says(NO_WORDS), .output = gets("")},
      {.name = "commas", .input = ",,,", .err = says(NO_WORDS), .output = gets("")},
      {.name = "spaces and apostrophes", .input = " , ,\n'' '\n\t\r\n", .err = says(NO_WORDS), .output = gets("")},
      {.name = "empty, old output", .input = "\n", .old_output = "old", .err = says(NO_WORDS), .output = gets("")},

      // The input cannot be opened: the output is not touched.
      {.name = "no input", .status = 66, .err = says(NO_INPUT)},
      {.name = "no input, old output", .old_output = "old,words", .status = 66,
       .err = says(NO_INPUT), .output = UNCHANGED},
      {.name = "no input, arguments", .args = {"Doventa.txt"}, .status = 66,
       .err = says(NO_INPUT)},
      {.name = "input is a directory", .old_output = "old", .status = 66,
       .err = says(system_says(IN, ERR_IS_A_DIRECTORY)), .output = UNCHANGED,
       .setup = make_input_directory},

      // Invalid UTF-8: where, which bytes, which codeset; the output is not touched.
      {.name = "invalid UTF-8", .input = "ok\nbad \xC3(\n", .old_output = "old,words", .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 7: byte C3 is not valid in " + UTF8_TITLE + "\n"),
       .output = UNCHANGED},
      {.name = "truncated UTF-8", .input = "a\r\nb\r\xE2\x82", .status = 65,
       .err = says("tidy-words: Doventa.txt: line 3, byte offset 5: bytes E2 82 are not valid in " + UTF8_TITLE + "\n")},
      {.name = "surrogate", .input = "\xED\xA0\x80", .old_output = "old", .status = 65,
       .err = says("tidy-words: Doventa.txt: line 1, byte offset 0: byte ED is not valid in " + UTF8_TITLE + "\n"),
       .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

std::string source_file(const std::string& name) {
  const auto text = read_file(std::string(TIDY_WORDS_SOURCE_DIR) + "/" + name);
  if (!text) throw std::runtime_error("missing " + name);
  return *text;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// The README's example: the bundled paragraph, as its first screen runs it.
TEST(Readme, ExampleParagraph) {
  TempDir dir;
  const std::string paragraph = source_file("examples/Doventa.txt");
  write_file(dir / IN, paragraph);
  const auto run = run_tidy_words(dir.path(), utf8_env());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  const std::string output = read_file(dir / OUT).value_or("");
  ASSERT_FALSE(output.empty());
  // Against the reference model, which lowercases by ICU: the command's own
  // collection would share any fault of its lowercase table.
  EXPECT_EQ(escaped(output), escaped(reference::collect_words(paragraph)));
  EXPECT_EQ(output.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ'\n\r"), std::string::npos) << output;
  std::set<std::string> seen;
  for (const auto& word : split(output, ',')) {
    EXPECT_FALSE(word.empty()) << output;
    EXPECT_TRUE(word.front() != ' ' && word.back() != ' ') << escaped(word);
    EXPECT_TRUE(seen.insert(word).second) << "repeated " << escaped(word);
  }
}

// What a README table cell shows, with `\n`, `\t` and `\\` turned into the characters.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first code span of a table cell, or nothing.
std::optional<std::string> code_span(const std::string& cell) {
  const auto open = cell.find('`');
  if (open == std::string::npos) return std::nullopt;
  const auto close = cell.find('`', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return cell.substr(open + 1, close - open - 1);
}

// The usage table in README.md is run row by row, so that it cannot go stale.
TEST(Readme, UsageTable) {
  std::istringstream readme(source_file("README.md"));
  std::string line;
  while (std::getline(readme, line) && line.rfind("| `Doventa.txt` holds | `Doventa_unique.txt` gets |", 0) != 0) {
  }
  ASSERT_TRUE(readme) << "README.md has no usage table";
  std::getline(readme, line);  // the | --- | row
  int rows = 0;
  while (std::getline(readme, line) && line.rfind("|", 0) == 0) {
    SCOPED_TRACE("README row " + line);
    const auto cells = split(line, '|');
    ASSERT_GE(cells.size(), 4u);
    const auto input = code_span(cells[1]);
    ASSERT_TRUE(input) << "the first cell needs the input as `code`";
    const auto shown = code_span(cells[2]);
    ASSERT_TRUE(shown || cells[2] == " nothing ") << "the second cell needs `code` or 'nothing'";
    const std::string text = unescape(*input);
    const std::string expected = shown ? unescape(*shown) : "";

    EXPECT_EQ(escaped(tidy::test::collect_text(text).joined), escaped(expected));
    TempDir dir;
    write_file(dir / IN, text);
    const auto run = run_tidy_words(dir.path(), utf8_env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(expected.empty() ? NO_WORDS : ""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(expected));
    ++rows;
  }
  EXPECT_GT(rows, 0) << "the usage table has no rows";
}

}  // namespace
