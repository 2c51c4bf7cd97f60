// The codec on Windows, code page by code page: Windows' own tables decide what
// a byte means, strictly both ways, with no best-fit letter and no "?", and a
// double-byte character is never split, whatever its trail byte looks like.
// The code pages are named by number, so no locale is needed here. The rows'
// checks are shared with the POSIX codesets' (codec_test.h).
#include "codec.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "codec_test.h"
#include "collect_text.h"
#include "decode_text.h"
#include "unicode.h"
#include "utf8_reference.h"
#include "collect.h"

namespace {

using namespace std::string_view_literals;
using tidy::test::decode_text;
using tidy::test::escaped;
using tidy::test::hex;
using tidy::test::read_decode_error;

using tidy::test::codecs::DecodeCase;
using tidy::test::codecs::EncodeCase;
using tidy::test::codecs::RoundTrip;

constexpr RoundTrip ROUND_TRIPS[] = {
    // 0x81 is a character in Windows' 1252, U+0081, as are its other C1 gaps.
    {"1252", "Caf\u00E9, Zo\u00EB \u00FF\u00A0\u20AC\u0152\u0081\u008D\n"sv, "Caf\xE9, Zo\xEB \xFF\xA0\x80\x8C\x81\x8D\n"sv},
    {"1251", "\u041F\u0440\u0438\u0432\u0435\u0442, \u041C\u0418\u0420 \u0451\u0401 \u0098"sv,
     "\xCF\xF0\xE8\xE2\xE5\xF2, \xCC\xC8\xD0 \xB8\xA8 \x98"sv},
    {"1254", "\u0130stanbul \u011F\u011E \u015F\u015E \u0131I"sv, "\xDDstanbul \xF0\xD0 \xFE\xDE \xFDI"sv},
    {"1253", "\u0391\u03B2\u03B3 \u03C2"sv, "\xC1\xE2\xE3 \xF2"sv},
    {"874", "\u0E01\u0E02\r\n"sv, "\xA1\xA2\r\n"sv},
    {"932", "\u65E5\u672C\u8A9E, \uFF21\uFF22\u3000\u30A2\r\n"sv,
     "\x93\xFA\x96\x7B\x8C\xEA, \x82\x60\x82\x61\x81\x40\x83\x41\r\n"sv},
    {"936", "\u4E2D\u6587, \u00E9 \u20AC\uFF21"sv, "\xD6\xD0\xCE\xC4, \xA8\xA6 \x80\xA3\xC1"sv},
    {"949", "\uD55C\uAD6D\uC5B4 \uAC02"sv, "\xC7\xD1\xB1\xB9\xBE\xEE \x81\x41"sv},
    {"950", "\u4E2D\u6587 \u4E59"sv, "\xA4\xA4\xA4\xE5 \xA4\x41"sv},
    // Ctrl-Z and NUL are characters like any other.
    {"1252", "a\x1A" "b\0c"sv, "a\x1A" "b\0c"sv},
    {"932", "\x1A\u30A2\0"sv, "\x1A\x83\x41\0"sv},
};

TEST(CodePages, RoundTrip) {
  for (const RoundTrip& r : ROUND_TRIPS) tidy::test::codecs::expect_round_trip(r);
}

// Every byte of a single-byte code page is a character, but for those that
// Windows leaves undefined, which are errors wherever they stand.
TEST(CodePages, EverySingleByte) {
  const struct {
    const char* code_page;
    std::string_view undefined;
  } pages[] = {
      {"1250", ""sv},
      {"1251", ""sv},
      {"1252", ""sv},
      {"1253", "\xAA\xD2\xFF"sv},
      {"1254", ""sv},
      {"1255", "\xD9\xDA\xDB\xDC\xDD\xDE\xDF\xFB\xFC\xFF"sv},
      {"1256", ""sv},
      {"1257", "\xA1\xA5"sv},
      {"1258", ""sv},
      {"874", "\xDB\xDC\xDD\xDE\xFC\xFD\xFE\xFF"sv},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(std::string("code page ") + page.code_page);
    const tidy::Codec codec{page.code_page};
    std::string defined;
    for (int b = 0; b < 256; ++b) {
      if (page.undefined.find(char(b)) == std::string_view::npos) defined.push_back(char(b));
    }
    const auto decoded = decode_text(codec, defined);
    ASSERT_FALSE(decoded.stop) << "byte " << hex(defined.substr(*decoded.stop, 1)) << " at offset " << *decoded.stop;
    const tidy::Encoded encoded = codec.encode(decoded.text);
    ASSERT_FALSE(encoded.error) << "at text offset " << encoded.error->offset;
    EXPECT_EQ(hex(encoded.bytes), hex(defined));
    for (const char b : page.undefined) {
      const std::string bytes = "ok\r\n" + std::string(1, b) + "x";
      const auto bad = read_decode_error(codec, bytes);
      ASSERT_TRUE(bad) << "byte " << hex(std::string(1, b)) << " decoded";
      EXPECT_EQ(bad->offset, 4u);
      EXPECT_EQ(bad->line, 2u);
      EXPECT_EQ(hex(bad->bytes), hex(std::string(1, b)));
    }
  }
}

constexpr DecodeCase DECODE_ERRORS[] = {
    {"932", "\xA0"sv, 0, 1, "\xA0"sv},
    {"932", "ab\r\n\xFD"sv, 4, 2, "\xFD"sv},
    // A lead byte that the text ends with, and one whose trail byte is none.
    {"932", "x\n\x81"sv, 2, 2, "\x81"sv},
    {"932", "x\x81\x7Fy"sv, 1, 1, "\x81\x7F"sv},
    // A line feed is never a trail byte: the lead byte before one is an error.
    {"932", "\x83\x41\r\x81\nx"sv, 3, 2, "\x81\x0A"sv},
    {"936", "\xD6\xD0\r\n\xFF"sv, 4, 2, "\xFF"sv},
    {"936", "\x81\x7F"sv, 0, 1, "\x81\x7F"sv},
    {"936", "\xD6"sv, 0, 1, "\xD6"sv},
    {"949", "\xC7\xD1\xFF"sv, 2, 1, "\xFF"sv},
    {"950", "a\r\r\xFF"sv, 3, 3, "\xFF"sv},
    {"1253", "ok\n\xAA"sv, 3, 2, "\xAA"sv},
    {"1255", "\r\n\r\n\xD9"sv, 4, 3, "\xD9"sv},
};

TEST(CodePages, DecodeErrors) {
  for (const DecodeCase& c : DECODE_ERRORS) tidy::test::codecs::expect_decode_error(c);
}

// Each of these has a best-fit form in its code page, which must not be used.
constexpr EncodeCase ENCODE_ERRORS[] = {
    // What lowercasing capital I with dot above leaves in a Turkish text:
    // best fit would write U+0307 as a middle dot.
    {"1254", "ab,i\u0307"sv, 4, 0x307},
    {"1252", "x,\u0101"sv, 2, 0x101},
    {"1252", "ok,\u0130"sv, 3, 0x130},
    {"1251", "caf\u00E9"sv, 3, 0xE9},
    {"949", "\u00E9"sv, 0, 0xE9},
    {"932", "\u65E5\u20AC"sv, 3, 0x20AC},
    {"936", "\u4E2D\U0001F600"sv, 3, 0x1F600},
};

TEST(CodePages, EncodeErrors) {
  for (const EncodeCase& c : ENCODE_ERRORS) tidy::test::codecs::expect_encode_error(c);
}

// A character alone, as Windows decodes it, or nothing when it is undefined.
std::u16string windows_decode(UINT code_page, std::string_view bytes) {
  wchar_t wide[4];
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), wide, 4);
  return n > 0 ? std::u16string(wide, wide + n) : std::u16string();
}

// Every double-byte character whose trail byte is an ASCII capital's comes out
// as its own lowercase form, which is itself for all but a few letters (the
// Cyrillic capitals of 932, say): the trail byte is never lowercased alone, and
// the pair is never split. The bytes may differ where the code page has two
// codes for a character: 932 writes those of its NEC-selected rows (0xED40 to
// 0xEEFC) by their IBM codes (0xFA40 on).
TEST(CodePages, TrailBytesThatLookLikeCapitals) {
  for (const UINT code_page : {932u, 936u, 949u, 950u}) {
    SCOPED_TRACE("code page " + std::to_string(code_page));
    const tidy::Codec codec{std::to_string(code_page)};
    int pairs = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      if (!::IsDBCSLeadByteEx(code_page, BYTE(lead))) continue;
      for (int trail = 'A'; trail <= 'Z'; ++trail) {
        const std::string pair{char(lead), char(trail)};
        const std::u16string wide = windows_decode(code_page, pair);
        if (wide.size() != 1 || (wide[0] >= 0xD800 && wide[0] <= 0xDFFF)) continue;
        ++pairs;
        SCOPED_TRACE("bytes " + hex(pair));
        const auto decoded = decode_text(codec, pair);
        ASSERT_FALSE(decoded.stop);
        std::string expected_text;
        char32_t lower[2];
        for (int i = 0, n = tidy::lowercase_full(wide[0], lower); i < n; ++i) tidy::test::utf8_append(expected_text, lower[i]);
        const tidy::Words words = tidy::test::collect_text(decoded.text);
        ASSERT_EQ(escaped(words.joined), escaped(expected_text));
        const tidy::Encoded encoded = codec.encode(words.joined);
        ASSERT_FALSE(encoded.error);
        EXPECT_EQ(encoded.bytes.size(), 2u) << "came out as " << hex(encoded.bytes);
        EXPECT_EQ(escaped(decode_text(codec, encoded.bytes).text), escaped(expected_text))
            << "came out as " << hex(encoded.bytes);
      }
    }
    EXPECT_GT(pairs, 100) << "too few such characters: is this code page double-byte?";
  }
}

// A text of megabytes is converted in pieces, and read in ranges cut after a
// line feed: the result, and any error's place, must be those of one piece.
// With no line feed at all, the pieces end where a character ends, also when a
// piece's length would end it between a lead byte and its trail byte.
TEST(CodePages, LargeTextsConvertInPieces) {
  for (const RoundTrip& r : ROUND_TRIPS) {
    if (r.codeset != "1251" && r.codeset != "932" && r.codeset != "936" && r.codeset != "950") continue;
    SCOPED_TRACE("code page " + std::string(r.codeset) + ": text " + escaped(r.text));
    const tidy::Codec codec{std::string(r.codeset)};
    for (const char end : {'\n', ' '}) {
      SCOPED_TRACE(end == '\n' ? "lines" : "one line");
      std::string bytes, text;
      std::size_t lines = 0;
      for (; bytes.size() < (std::size_t(3) << 20); ++lines) {
        bytes.append(r.bytes).push_back(end);
        text.append(r.text).push_back(end);
      }
      const auto whole = decode_text(codec, bytes);
      ASSERT_FALSE(whole.stop) << "at byte offset " << *whole.stop;
      EXPECT_TRUE(whole.text == text) << "the converted text differs; " << whole.text.size() << " bytes against "
                                      << text.size();
      const tidy::Encoded back = codec.encode(text);
      ASSERT_FALSE(back.error) << "at text offset " << back.error->offset;
      EXPECT_TRUE(back.bytes == bytes) << "the encoded text differs";
      // A byte undefined in every code page here, at the start of a line in
      // either half or near the cut.
      if (r.codeset == "1251") continue;
      const std::size_t line_bytes = r.bytes.size() + 1;
      for (const std::size_t line : {std::size_t(3), lines / 2 - 1, lines / 2, lines / 2 + 1, lines - 1}) {
        std::string broken = bytes;
        broken[line * line_bytes] = '\xFF';
        const auto error = read_decode_error(codec, broken);
        ASSERT_TRUE(error) << "0xFF at the start of line " << line + 1;
        EXPECT_EQ(error->offset, line * line_bytes) << "0xFF at the start of line " << line + 1;
        const auto before = std::count(broken.begin(), broken.begin() + std::ptrdiff_t(line * line_bytes), '\n');
        EXPECT_EQ(error->line, std::size_t(before) + 1);
      }
    }
  }
  // Three bytes a character pair and a letter, so that a piece of a mebibyte
  // ends after a lead byte.
  const tidy::Codec codec{"936"};
  std::string bytes, text;
  while (bytes.size() < (std::size_t(3) << 20)) {
    bytes += "\xD6\xD0x";
    text += "\u4E2Dx";
  }
  const auto decoded = decode_text(codec, bytes);
  ASSERT_FALSE(decoded.stop) << "at byte offset " << *decoded.stop;
  EXPECT_TRUE(decoded.text == text) << "a piece split a character";
}

TEST(CodePages, Names) {
  EXPECT_TRUE(tidy::Codec("65001").is_utf8());
  EXPECT_EQ(tidy::Codec("65001").title(), "code page 65001");
  EXPECT_TRUE(tidy::Codec("20127").is_ascii());
  const tidy::Codec shift_jis("932");
  EXPECT_FALSE(shift_jis.is_utf8());
  EXPECT_FALSE(shift_jis.is_ascii());
  EXPECT_EQ(shift_jis.title(), "code page 932");
  // Not a code page, one Windows lacks, and one of up to four bytes a
  // character, which no ANSI code page is.
  for (const char* name : {"UTF-8", "", "12x", "9999", "54936"}) {
    EXPECT_THROW(tidy::Codec{name}, std::runtime_error) << name;
    if (std::string_view(name) == "UTF-8") continue;
    const auto failure = tidy::codeset_failure(name);
    ASSERT_TRUE(failure) << name;
    EXPECT_EQ(failure->status, 71) << name;
    EXPECT_EQ(failure->reason.rfind("the locale's code page " + std::string(name) + " cannot be converted", 0), 0u)
        << failure->reason;
  }
}

}  // namespace
