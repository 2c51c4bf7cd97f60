// Golden command-line cases: each row runs the real binary in a fresh directory
// and compares the exit status, standard error and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "reference_model.h"
#include "words.h"

namespace {

using namespace std::string_view_literals;
using tidy::test::escaped;
using tidy::test::joined;
using tidy::test::list_dir;
using tidy::test::read_file;
using tidy::test::TempDir;
using tidy::test::write_file;

constexpr std::string_view IN = "Doventa.txt";
constexpr std::string_view OUT = "Doventa_unique.txt";
constexpr std::string_view NO_WORDS = "tidy-words: warning: Doventa.txt holds no words\n";

// What standard error must hold: exactly `text`, or text matching it as a
// pattern in which `*` stands for anything.
struct Err {
  std::string_view text;
  bool pattern = false;
};
constexpr Err says(std::string_view text) { return {text, false}; }
constexpr Err matches(std::string_view pattern) { return {pattern, true}; }

// What Doventa_unique.txt must hold afterwards.
struct Output {
  enum Kind { bytes, absent, unchanged } kind = absent;
  std::string_view content;
};
constexpr Output gets(std::string_view content) { return {Output::bytes, content}; }
constexpr Output ABSENT{Output::absent, {}};
constexpr Output UNCHANGED{Output::unchanged, {}};

struct Row {
  std::string_view name = {};
  std::optional<std::string_view> input = std::nullopt;       // no Doventa.txt
  std::optional<std::string_view> old_output = std::nullopt;  // no Doventa_unique.txt before the run
  std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
  std::vector<std::string> args = {};
  int status = 0;
  Err err = says("");
  Output output = ABSENT;
  // Anything else the directory needs before the run.
  void (*setup)(const TempDir&) = nullptr;
};

std::string describe(const Row& row) {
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

void check(const Row& row) {
  SCOPED_TRACE(describe(row));
  TempDir dir;
  if (row.input) write_file(dir / IN, *row.input);
  if (row.old_output) write_file(dir / OUT, *row.old_output);
  if (row.setup) row.setup(dir);
  std::vector<std::string> expected_names = list_dir(dir.path());

  const tidy::test::Result run = tidy::test::run_tidy_words(dir.path(), row.env, row.args);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(escaped(run.out), escaped(""));
  if (row.err.pattern) {
    EXPECT_TRUE(tidy::test::glob_match(row.err.text, run.err))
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

void make_input_directory(const TempDir& dir) {
  if (::mkdir((dir / IN).c_str(), 0755) != 0) tidy::test::fail_setup("mkdir");
}

const Row ROWS[] = {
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
    {.name = "no input", .status = 66, .err = says("tidy-words: Doventa.txt: No such file or directory\n")},
    {.name = "no input, old output", .old_output = "old,words", .status = 66,
     .err = says("tidy-words: Doventa.txt: No such file or directory\n"), .output = UNCHANGED},
    {.name = "no input, arguments", .args = {"Doventa.txt"}, .status = 66,
     .err = says("tidy-words: Doventa.txt: No such file or directory\n")},
    {.name = "input is a directory", .old_output = "old", .status = 66,
     .err = says("tidy-words: Doventa.txt: Is a directory\n"), .output = UNCHANGED,
     .setup = make_input_directory},

    // Invalid UTF-8: where, which bytes, which codeset; the output is not touched.
    {.name = "invalid UTF-8", .input = "ok\nbad \xC3(\n", .old_output = "old,words", .status = 65,
     .err = says("tidy-words: Doventa.txt: line 2, byte offset 7: byte C3 is not valid in codeset UTF-8\n"),
     .output = UNCHANGED},
    {.name = "truncated UTF-8", .input = "a\r\nb\r\xE2\x82", .status = 65,
     .err = says("tidy-words: Doventa.txt: line 3, byte offset 5: bytes E2 82 are not valid in codeset UTF-8\n")},
    {.name = "surrogate", .input = "\xED\xA0\x80", .old_output = "old", .status = 65,
     .err = says("tidy-words: Doventa.txt: line 1, byte offset 0: byte ED is not valid in codeset UTF-8\n"),
     .output = UNCHANGED},

    // The locale comes from LC_ALL, LC_CTYPE or LANG; without one it is C, which is ASCII.
    {.name = "C, ASCII", .input = "Cat", .env = {"LC_ALL=C"}, .output = gets("cat")},
    {.name = "no locale, ASCII", .input = "Cat", .env = {}, .output = gets("cat")},
    {.name = "LANG", .input = "CAF\xC3\x89", .env = {"LANG=C.UTF-8"}, .output = gets("caf\xC3\xA9")},
    {.name = "LC_CTYPE", .input = "CAF\xC3\x89", .env = {"LC_CTYPE=C.UTF-8"}, .output = gets("caf\xC3\xA9")},
    {.name = "C, not ASCII", .input = "caf\xC3\xA9", .old_output = "old", .env = {"LC_ALL=C"}, .status = 65,
     .err = matches("tidy-words: Doventa.txt: line 1, byte offset 3: byte C3 is not valid in codeset * (*LC_ALL=C.UTF-8*)\n"),
     .output = UNCHANGED},
    {.name = "POSIX, not ASCII", .input = "x\n\xFF", .env = {"LC_ALL=POSIX"}, .status = 65,
     .err = matches("tidy-words: Doventa.txt: line 2, byte offset 2: byte FF is not valid in codeset * (*LC_ALL=C.UTF-8*)\n")},
    {.name = "no locale, not ASCII", .input = "\xC3\xA9", .env = {}, .status = 65,
     .err = matches("tidy-words: Doventa.txt: line 1, byte offset 0: byte C3 is not valid *LC_ALL=C.UTF-8*\n")},
    {.name = "LC_ALL over LANG", .input = "\xC3\xA9", .env = {"LANG=C.UTF-8", "LC_ALL=C"}, .status = 65,
     .err = matches("tidy-words: Doventa.txt: line 1, byte offset 0: byte C3 is not valid *LC_ALL=C.UTF-8*\n")},
    // A locale that is not installed leaves C in force; the report says why.
    {.name = "missing locale", .input = "\xC3\xA9", .env = {"LANG=xx_YY.UTF-8"}, .status = 65,
     .err = matches("tidy-words: Doventa.txt: line 1, byte offset 0: byte C3 is not valid *LC_ALL=C.UTF-8*\n"
                    "tidy-words: note: the locale that LC_ALL, LC_CTYPE or LANG names is not installed, so "
                    "the C locale applied\n")},
    {.name = "missing locale, ASCII", .input = "Cat", .env = {"LANG=xx_YY.UTF-8"}, .output = gets("cat")},
    // Only the character type's locale decides the codeset; another category's
    // missing locale must not drag it back to C.
    {.name = "missing LANG, installed LC_CTYPE", .input = "CAF\xC3\x89", .env = {"LANG=xx_YY.UTF-8", "LC_CTYPE=C.UTF-8"},
     .output = gets("caf\xC3\xA9")},
};

TEST(Cli, GoldenCases) {
  for (const Row& row : ROWS) check(row);
}

// Rows in other codesets: the input is written in the codeset and the output
// compared as bytes. Each test builds only the locale it needs.
class Codesets : public testing::Test {
 protected:
  void SetUp() override {
    if (!tidy::test::Locales::have_localedef()) GTEST_SKIP() << "localedef is not installed";
  }
};

TEST_F(Codesets, Latin1) {
  const auto env = tidy::test::Locales::env("en_US", "ISO-8859-1");
  const Row rows[] = {
      {.name = "letters", .input = "Caf\xE9, CAF\xC9\nZo\xEB", .env = env, .output = gets("caf\xE9,zo\xEB")},
      {.name = "no-break space and next line trimmed", .input = "\xA0x\xA0,X,\x85y\x85", .env = env,
       .output = gets("x,y")},
      {.name = "not UTF-8", .input = "\xC3(\xDE\xC0", .env = env, .output = gets("\xE3(\xFE\xE0")},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, Turkish) {
  const auto env = tidy::test::Locales::env("tr_TR", "ISO-8859-9");
  const Row rows[] = {
      // No Turkish rule: I becomes i, not dotless.
      {.name = "letters", .input = "I,\xFD,\xD0\xDE", .env = env, .output = gets("i,\xFD,\xF0\xFE")},
      // Capital I with dot above lowercases to i and U+0307, which ISO-8859-9 lacks.
      {.name = "unencodable word", .input = "a\nb\n\xDDz\nc\n\xDDZ", .old_output = "old", .env = env,
       .status = 65,
       .err = says("tidy-words: Doventa_unique.txt: the word first seen on line 3 of Doventa.txt holds "
                   "U+0307, which codeset ISO-8859-9 cannot represent; nothing was written\n"),
       .output = UNCHANGED},
      {.name = "unencodable word, CR LF", .input = "x,x,y\r\n\r\nq,\xDD" "a", .env = env, .status = 65,
       .err = says("tidy-words: Doventa_unique.txt: the word first seen on line 3 of Doventa.txt holds "
                   "U+0307, which codeset ISO-8859-9 cannot represent; nothing was written\n")},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, Koi8r) {
  const auto env = tidy::test::Locales::env("ru_RU", "KOI8-R");
  const Row rows[] = {
      {.name = "letters", .input = "\xF0\xF2\xE9\xF7\xE5\xF4, \xD0\xD2\xC9\xD7\xC5\xD4\n\xED\xC9\xD2, \xB3\xD6",
       .env = env, .output = gets("\xD0\xD2\xC9\xD7\xC5\xD4,\xCD\xC9\xD2,\xA3\xD6")},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, EucJp) {
  const auto env = tidy::test::Locales::env("ja_JP", "EUC-JP");
  const Row rows[] = {
      // Full-width capitals lowercase; the ideographic space is trimmed.
      {.name = "letters", .input = "\xC6\xFC\xCB\xDC\xB8\xEC, \xA3\xC1\xA3\xC2\xA3\xC3\n\xA1\xA1\xA3\xE1\xA3\xE2\xA3\xE3\xA1\xA1",
       .env = env, .output = gets("\xC6\xFC\xCB\xDC\xB8\xEC,\xA3\xE1\xA3\xE2\xA3\xE3")},
      {.name = "invalid", .input = "ab\r\n\xA1", .old_output = "old", .env = env, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 4: byte A1 is not valid in codeset EUC-JP\n"),
       .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, Gb18030) {
  const auto env = tidy::test::Locales::env("zh_CN", "GB18030");
  const Row rows[] = {
      // É is four bytes in GB18030 and é two.
      {.name = "letters", .input = "\xD6\xD0\xCE\xC4, \x81\x30\x87\x37" "COLE\r\n\xA8\xA6" "cole", .env = env,
       .output = gets("\xD6\xD0\xCE\xC4,\xA8\xA6" "cole")},
      {.name = "invalid", .input = "\xD6\xD0\n\x81\x30\x81", .old_output = "old", .env = env, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 3: bytes 81 30 81 are not valid in codeset "
                   "GB18030\n"),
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
  const auto run = tidy::test::run_tidy_words(dir.path(), {"LC_ALL=C.UTF-8"});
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

    EXPECT_EQ(escaped(tidy::collect_words(text).joined), escaped(expected));
    TempDir dir;
    write_file(dir / IN, text);
    const auto run = tidy::test::run_tidy_words(dir.path(), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(expected.empty() ? NO_WORDS : ""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(expected));
    ++rows;
  }
  EXPECT_GT(rows, 0) << "the usage table has no rows";
}

// The messages the README shows are the ones these runs print.
TEST(Readme, Messages) {
  const std::optional<std::string_view> inputs[] = {
      std::nullopt, "Apple, banana\napple,Banana , cherry\ncaf\xC3(, done"sv, ""sv};
  std::set<std::string> printed;
  for (const auto& input : inputs) {
    TempDir dir;
    if (input) write_file(dir / IN, *input);
    const auto run = tidy::test::run_tidy_words(dir.path(), {"LC_ALL=C.UTF-8"});
    printed.insert(run.err);
  }
  std::istringstream readme(source_file("README.md"));
  std::string line;
  int shown = 0;
  while (std::getline(readme, line)) {
    if (line.rfind("    tidy-words: ", 0) != 0) continue;
    const std::string message = line.substr(4) + "\n";
    EXPECT_EQ(printed.count(message), 1u) << "README.md shows " << escaped(message)
                                          << ", which none of the runs printed";
    ++shown;
  }
  EXPECT_EQ(shown, 3);
}

}  // namespace
