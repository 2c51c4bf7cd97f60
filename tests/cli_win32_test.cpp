// Golden command-line cases in Windows' ANSI code pages: the input is written
// in the code page and the output compared as bytes. Each code page's suite
// runs in a test program of its own, which CTest starts in a locale that gives
// that code page under Wine (and the messages' language with it); the binary
// inherits both.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "os/failure.h"
#include "golden.h"

namespace {

using namespace std::string_view_literals;
using namespace tidy::test;
// Rather than the C library's gets, which MinGW-w64 still declares.
using tidy::test::gets;

// What the binary says, in the ANSI code page, when the system gives `err`
// for `file`.
std::string system_says(std::string_view file, int err) {
  return in_ansi_code_page("tidy-words: " + std::string(file) + ": " + tidy::system_reason(err) + "\n");
}

std::string english_reason(DWORD err) {
  wchar_t text[512];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
  return tidy::to_utf8(std::wstring_view(text, n));
}

void make_input_directory(const TempDir& dir) { make_dir(dir / IN); }

// A suite that needs the process to have ANSI code page `code_page`.
class InCodePage : public testing::Test {
 protected:
  InCodePage(UINT code_page, const char* locale) : code_page_(code_page), locale_(locale) {}
  void SetUp() override {
    if (::GetACP() == code_page_) return;
    // Under Wine, CTest's locale chooses it, and a mismatch is a broken setup;
    // Windows itself has the one its system locale gives.
    if (under_wine()) {
      FAIL() << "the ANSI code page is " << ::GetACP() << ", not " << code_page_ << ": start with LC_ALL=" << locale_;
    }
    GTEST_SKIP() << "the ANSI code page here is " << ::GetACP() << ", not " << code_page_
                 << "; Windows takes it from the system locale";
  }

 private:
  UINT code_page_;
  const char* locale_;
};

class CodePage1252 : public InCodePage {
 protected:
  CodePage1252() : InCodePage(1252, "en_US.UTF-8") {}
};
class CodePage1251 : public InCodePage {
 protected:
  CodePage1251() : InCodePage(1251, "ru_RU.UTF-8") {}
};
class CodePage1254 : public InCodePage {
 protected:
  CodePage1254() : InCodePage(1254, "tr_TR.UTF-8") {}
};
class CodePage932 : public InCodePage {
 protected:
  CodePage932() : InCodePage(932, "ja_JP.UTF-8") {}
};
class CodePage936 : public InCodePage {
 protected:
  CodePage936() : InCodePage(936, "zh_CN.UTF-8") {}
};
class CodePage949 : public InCodePage {
 protected:
  CodePage949() : InCodePage(949, "ko_KR.UTF-8") {}
};
class CodePage950 : public InCodePage {
 protected:
  CodePage950() : InCodePage(950, "zh_TW.UTF-8") {}
};

// The environment does not choose the code page here (the test program's
// locale does), so every row gives none.
TEST_F(CodePage1252, GoldenCases) {
  const Row rows[] = {
      {.name = "letters", .input = "Caf\xE9, CAF\xC9\r\nZo\xEB", .env = {}, .output = gets("caf\xE9,zo\xEB")},
      {.name = "capitals beyond Latin-1", .input = "\x8A\x8C\x8E\x9F", .env = {}, .output = gets("\x9A\x9C\x9E\xFF")},
      // Windows defines 0x81, 0x8D, 0x8F, 0x90 and 0x9D as C1 controls.
      {.name = "bytes Windows defines", .input = "\x81,\x8D\x8F,\x90\x9D", .env = {},
       .output = gets("\x81,\x8D\x8F,\x90\x9D")},
      {.name = "no-break space trimmed", .input = "\xA0x\xA0,X", .env = {}, .output = gets("x")},
      // Ctrl-Z is a character, not the end of the file, and NUL is one too.
      {.name = "Ctrl-Z and NUL inside words", .input = "A\x1A" "B,\0C\0\r\nD\x1A\r\n"sv, .env = {},
       .output = gets("a\x1A" "b,\0c\0,d\x1A"sv)},
      {.name = "Ctrl-Z alone", .input = "\x1A", .env = {}, .output = gets("\x1A")},
      {.name = "UTF-8 bytes are 1252 text", .input = "CAF\xC3\x89", .env = {}, .output = gets("caf\xE3\x89")},
      {.name = "no input, old output", .old_output = "old,words", .env = {}, .status = 66,
       .err = says(system_says(IN, ERR_NO_SUCH_FILE)), .output = UNCHANGED},
      {.name = "input is a directory", .old_output = "old", .env = {}, .status = 66,
       .err = says(system_says(IN, ERR_IS_A_DIRECTORY)), .output = UNCHANGED, .setup = make_input_directory},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(CodePage1251, GoldenCases) {
  const Row rows[] = {
      {.name = "letters", .input = "\xCF\xF0\xE8\xE2\xE5\xF2, \xCF\xD0\xC8\xC2\xC5\xD2\r\n\xA8\xEB\xEA\xE0", .env = {},
       .output = gets("\xEF\xF0\xE8\xE2\xE5\xF2,\xB8\xEB\xEA\xE0")},
      {.name = "capitals outside the alphabet's block", .input = "\x81\xA1", .env = {}, .output = gets("\x83\xA2")},
      {.name = "a byte Windows defines", .input = "\x98", .env = {}, .output = gets("\x98")},
      {.name = "Ctrl-Z and NUL inside words", .input = "\xC0\x1A\0\xC1"sv, .env = {}, .output = gets("\xE0\x1A\0\xE1"sv)},
      // The system's reason comes in the user's language, in the code page.
      {.name = "no input, old output", .old_output = "old,words", .env = {}, .status = 66,
       .err = says(system_says(IN, ERR_NO_SUCH_FILE)), .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

// The binary's messages are in the user's language: Russian here, not the
// English that the cases above would also match were the test's own process
// in English.
TEST_F(CodePage1251, SystemReasonsAreInTheUsersLanguage) {
  const std::string reason = tidy::system_reason(ERR_NO_SUCH_FILE);
  EXPECT_NE(reason, english_reason(ERR_NO_SUCH_FILE));
  EXPECT_NE(reason.find_first_of("\xD0\xD1"), std::string::npos) << "no Cyrillic in " << escaped(reason);
  TempDir dir;
  const Result run = run_tidy_words(dir.path(), {});
  EXPECT_EQ(run.status, 66);
  EXPECT_EQ(hex(run.err), hex(in_ansi_code_page("tidy-words: Doventa.txt: " + reason + "\n")));
}

TEST_F(CodePage1254, GoldenCases) {
  const std::string UNENCODABLE =
      "tidy-words: Doventa_unique.txt: the word first seen on line 3 of Doventa.txt holds U+0307, which code page "
      "1254 cannot represent; nothing was written\n";
  const Row rows[] = {
      // No Turkish rule: I becomes i, not dotless.
      {.name = "letters", .input = "I,\xFD,\xD0\xDE", .env = {}, .output = gets("i,\xFD,\xF0\xFE")},
      // Capital I with dot above lowercases to i and U+0307, which 1254 lacks;
      // best fit would have written a middle dot.
      {.name = "unencodable word", .input = "a\r\nb\r\n\xDDz\r\nc\r\n\xDDZ", .old_output = "old", .env = {},
       .status = 65, .err = says(UNENCODABLE), .output = UNCHANGED},
      {.name = "unencodable word, no old output", .input = "x,x,y\r\n\r\nq,\xDD" "a", .env = {}, .status = 65,
       .err = says(UNENCODABLE)},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(CodePage932, GoldenCases) {
  const Row rows[] = {
      // Full-width capitals lowercase; the ideographic space is trimmed.
      {.name = "letters", .input = "\x93\xFA\x96\x7B, \x82\x60\x82\x61\r\n\x81\x40\x82\x81\x82\x82\x81\x40", .env = {},
       .output = gets("\x93\xFA\x96\x7B,\x82\x81\x82\x82")},
      // Trail bytes 0x41 to 0x5A are not capitals, nor is 0x5C a backslash.
      {.name = "trail bytes that look like capitals", .input = "\x83\x41\x83\x5A,\x95\x5C\r\n\x83\x41" "ABC",
       .env = {}, .output = gets("\x83\x41\x83\x5A,\x95\x5C,\x83\x41" "abc")},
      // A Cyrillic capital with such a trail byte lowercases as a whole.
      {.name = "double-byte capital", .input = "\x84\x41", .env = {}, .output = gets("\x84\x71")},
      {.name = "half-width katakana", .input = "\xB1\xB2", .env = {}, .output = gets("\xB1\xB2")},
      {.name = "Ctrl-Z and NUL inside words", .input = "\x1A\x83\x41\0B"sv, .env = {},
       .output = gets("\x1A\x83\x41\0b"sv)},
      {.name = "undefined byte", .input = "ab\r\n\xA0", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 4: byte A0 is not valid in code page 932\n"),
       .output = UNCHANGED},
      {.name = "lead byte at the end", .input = "x\r\n\x83", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 3: byte 83 is not valid in code page 932\n"),
       .output = UNCHANGED},
      {.name = "lead byte without a trail byte", .input = "\x83\x41\x81\x7F", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 1, byte offset 2: bytes 81 7F are not valid in code page 932\n")},
      {.name = "no input, old output", .old_output = "old,words", .env = {}, .status = 66,
       .err = says(system_says(IN, ERR_NO_SUCH_FILE)), .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(CodePage936, GoldenCases) {
  const Row rows[] = {
      {.name = "letters", .input = "\xD6\xD0\xCE\xC4, \xA3\xC1\xA3\xC2\r\n\xA6\xA1", .env = {},
       .output = gets("\xD6\xD0\xCE\xC4,\xA3\xE1\xA3\xE2,\xA6\xC1")},
      {.name = "trail bytes that look like capitals", .input = "\x81\x41\x81\x5A,\x81\x41" "Z", .env = {},
       .output = gets("\x81\x41\x81\x5A,\x81\x41" "z")},
      {.name = "the euro sign", .input = "\x80", .env = {}, .output = gets("\x80")},
      {.name = "Ctrl-Z and NUL inside words", .input = "\xD6\xD0\x1A\0"sv, .env = {}, .output = gets("\xD6\xD0\x1A\0"sv)},
      {.name = "undefined byte", .input = "\xD6\xD0\r\n\xFF", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 4: byte FF is not valid in code page 936\n"),
       .output = UNCHANGED},
      {.name = "undefined pair", .input = "a\n\x81\x7F", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 2, byte offset 2: bytes 81 7F are not valid in code page 936\n"),
       .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(CodePage949, GoldenCases) {
  const Row rows[] = {
      {.name = "letters", .input = "\xC7\xD1\xB1\xB9\xBE\xEE, \xA3\xC1", .env = {},
       .output = gets("\xC7\xD1\xB1\xB9\xBE\xEE,\xA3\xE1")},
      {.name = "trail bytes that look like capitals", .input = "\x81\x41\x81\x5A", .env = {},
       .output = gets("\x81\x41\x81\x5A")},
      {.name = "undefined byte", .input = "\xC7\xD1\xFF", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 1, byte offset 2: byte FF is not valid in code page 949\n"),
       .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(CodePage950, GoldenCases) {
  const Row rows[] = {
      {.name = "letters", .input = "\xA4\xA4\xA4\xE5, \xA2\xCF", .env = {}, .output = gets("\xA4\xA4\xA4\xE5,\xA2\xE9")},
      {.name = "trail bytes that look like capitals", .input = "\xA4\x41\xA4\x5A", .env = {},
       .output = gets("\xA4\x41\xA4\x5A")},
      {.name = "undefined byte", .input = "x\r\r\xFF", .old_output = "old", .env = {}, .status = 65,
       .err = says("tidy-words: Doventa.txt: line 3, byte offset 3: byte FF is not valid in code page 950\n"),
       .output = UNCHANGED},
  };
  for (const Row& row : rows) check(row);
}

}  // namespace
