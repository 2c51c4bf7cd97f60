// Golden command-line cases of POSIX systems' locales: which of LC_ALL,
// LC_CTYPE and LANG names the codeset, the C locale's ASCII, a locale that is
// not installed, and rows in other codesets, in locales that localedef builds.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "golden.h"

namespace {

using namespace std::string_view_literals;
using namespace tidy::test;
// Rather than the C library's gets, which MinGW-w64 still declares.
using tidy::test::gets;

TEST(Cli, Locales) {
  const Row rows[] = {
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
  for (const Row& row : rows) check(row);
}

// Rows in other codesets: the input is written in the codeset and the output
// compared as bytes. Each test builds only the locale it needs.
class Codesets : public testing::Test {
 protected:
  void SetUp() override {
    if (!Locales::have_localedef()) GTEST_SKIP() << "localedef is not installed";
  }
};

TEST_F(Codesets, Latin1) {
  const auto env = Locales::env("en_US", "ISO-8859-1");
  const Row rows[] = {
      {.name = "letters", .input = "Caf\xE9, CAF\xC9\nZo\xEB", .env = env, .output = gets("caf\xE9,zo\xEB")},
      {.name = "no-break space and next line trimmed", .input = "\xA0x\xA0,X,\x85y\x85", .env = env,
       .output = gets("x,y")},
      {.name = "not UTF-8", .input = "\xC3(\xDE\xC0", .env = env, .output = gets("\xE3(\xFE\xE0")},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, Turkish) {
  const auto env = Locales::env("tr_TR", "ISO-8859-9");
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
  const auto env = Locales::env("ru_RU", "KOI8-R");
  const Row rows[] = {
      {.name = "letters", .input = "\xF0\xF2\xE9\xF7\xE5\xF4, \xD0\xD2\xC9\xD7\xC5\xD4\n\xED\xC9\xD2, \xB3\xD6",
       .env = env, .output = gets("\xD0\xD2\xC9\xD7\xC5\xD4,\xCD\xC9\xD2,\xA3\xD6")},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(Codesets, EucJp) {
  const auto env = Locales::env("ja_JP", "EUC-JP");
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
  const auto env = Locales::env("zh_CN", "GB18030");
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

// A locale whose codeset localedef can build but iconv cannot convert: the
// run names the codeset and stops before either file is touched.
TEST_F(Codesets, NotConvertibleBySystem) {
  const auto env = Locales::env("en_US", "NEXTSTEP");
  const Row rows[] = {
      {.name = "no conversion", .input = "Cat", .old_output = "old", .env = env, .status = 71,
       .err = says("tidy-words: error: the locale's codeset NEXTSTEP cannot be converted on this system: iconv has "
                   "no conversion between it and UTF-8\n"),
       .output = UNCHANGED},
      {.name = "no conversion, no input", .env = env, .status = 71,
       .err = says("tidy-words: error: the locale's codeset NEXTSTEP cannot be converted on this system: iconv has "
                   "no conversion between it and UTF-8\n")},
  };
  for (const Row& row : rows) check(row);
}

std::string source_file(const std::string& name) {
  const auto text = read_file(std::string(TIDY_WORDS_SOURCE_DIR) + "/" + name);
  if (!text) throw std::runtime_error("missing " + name);
  return *text;
}

// The messages the README shows are the ones these runs print.
TEST(Readme, Messages) {
  const std::optional<std::string_view> inputs[] = {
      std::nullopt, "Apple, banana\napple,Banana , cherry\ncaf\xC3(, done"sv, ""sv};
  std::set<std::string> printed;
  for (const auto& input : inputs) {
    TempDir dir;
    if (input) write_file(dir / IN, *input);
    const auto run = run_tidy_words(dir.path(), {"LC_ALL=C.UTF-8"});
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
