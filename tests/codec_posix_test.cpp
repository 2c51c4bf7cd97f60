// The codec on POSIX systems on its own, codeset by codeset: iconv needs no
// locale, so no locale has to be built here. The rows' checks are shared with
// Windows' code pages (codec_test.h).
#include "codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "codec_tables.h"
#include "codec_test.h"
#include "kernels.h"
#include "decode_text.h"
#include "emulator.h"
#include "iconv_reference.h"
#include "run.h"
#include "seeded_random.h"
#include "unicode.h"
#include "utf8_reference.h"
#include "vector_kernel.h"

namespace {

using namespace std::string_view_literals;
using tidy::test::decode_text;
using tidy::test::escaped;
namespace reference = tidy::test::reference;
using tidy::test::hex;
using tidy::test::read_decode_error;

using tidy::test::codecs::DecodeCase;
using tidy::test::codecs::EncodeCase;
using tidy::test::codecs::RoundTrip;

constexpr RoundTrip ROUND_TRIPS[] = {
    {"ISO-8859-1", "Caf\u00E9, Zo\u00EB \u00FF\u00A0\u0085\n"sv, "Caf\xE9, Zo\xEB \xFF\xA0\x85\n"sv},
    {"ISO-8859-9", "\u0130stanbul \u011F\u011E \u015F\u015E \u0131I"sv,
     "\xDDstanbul \xF0\xD0 \xFE\xDE \xFDI"sv},
    {"KOI8-R", "\u041F\u0440\u0438\u0432\u0435\u0442, \u041C\u0418\u0420 \u0451\u0401"sv,
     "\xF0\xD2\xC9\xD7\xC5\xD4, \xED\xE9\xF2 \xA3\xB3"sv},
    {"EUC-JP", "\u65E5\u672C\u8A9E, \uFF21\uFF22\uFF23\u3000\r\n"sv,
     "\xC6\xFC\xCB\xDC\xB8\xEC, \xA3\xC1\xA3\xC2\xA3\xC3\xA1\xA1\r\n"sv},
    {"GB18030", "\u4E2D\u6587, \u00C9COLE \u00E9 \U0001F600\u20AC"sv,
     "\xD6\xD0\xCE\xC4, \x81\x30\x87\x37" "COLE \xA8\xA6 \x94\x39\xFC\x36\xA2\xE3"sv},
    {"UTF-8", "\u0130 \U0001F600"sv, "\u0130 \U0001F600"sv},
    {"ANSI_X3.4-1968", "plain, text\r\n\0"sv, "plain, text\r\n\0"sv},
};

TEST(Codec, RoundTrips) {
  for (const RoundTrip& r : ROUND_TRIPS) tidy::test::codecs::expect_round_trip(r);
}

// In these codesets every byte is a character: all of them decode and come back.
TEST(Codec, EverySingleByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  for (const char* codeset : {"ISO-8859-1", "ISO-8859-9", "KOI8-R"}) {
    SCOPED_TRACE(codeset);
    const tidy::Codec codec{codeset};
    const auto decoded = decode_text(codec, all);
    ASSERT_FALSE(decoded.stop) << "at byte offset " << *decoded.stop;
    const tidy::Encoded encoded = codec.encode(decoded.text);
    ASSERT_FALSE(encoded.error) << "at text offset " << encoded.error->offset;
    EXPECT_EQ(hex(encoded.bytes), hex(all));
  }
  // ISO-8859-1 is the first 256 code points.
  std::string latin1;
  for (char32_t c = 0; c < 256; ++c) tidy::test::utf8_append(latin1, c);
  EXPECT_EQ(escaped(decode_text(tidy::Codec("ISO-8859-1"), all).text), escaped(latin1));
}

std::optional<std::string> iconv_to_utf8(const char* codeset, std::string_view in) {
  return reference::iconv_convert("UTF-8", codeset, in);
}

// The locales' single-byte codesets decode through a table built from iconv:
// every byte, alone and among all the others, as iconv decodes it, and one it
// does not define refused where iconv refuses it. Those whose iconv holds a
// letter back to compose it with the next byte, and multibyte ones, stay on
// iconv.
TEST(Codec, ByteTablesAgreeWithIconv) {
  const char* const tabled[] = {
      "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
      "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-11", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
      "ISO-8859-16", "KOI8-R", "KOI8-U", "KOI8-T", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
      "CP1256", "CP1257", "PT154", "TIS-620", "GEORGIAN-PS", "ARMSCII-8", "CP1133", "RK1048",
  };
  for (const char* codeset : tabled) {
    SCOPED_TRACE(codeset);
    // The codec decodes by the table byte_table gives, and by its converter
    // where that is none.
    ASSERT_NE(tidy::byte_table(codeset), nullptr);
    const tidy::Codec codec{codeset};
    std::string defined;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, char(b));
      const auto expected = iconv_to_utf8(codeset, byte);
      const auto decoded = decode_text(codec, byte);
      if (!expected) {
        ASSERT_TRUE(decoded.stop) << "byte " << hex(byte) << " decoded to " << escaped(decoded.text);
        const auto error = read_decode_error(codec, byte);
        ASSERT_TRUE(error) << "byte " << hex(byte) << " read from a file";
        EXPECT_EQ(error->offset, 0u);
        EXPECT_EQ(hex(error->bytes), hex(byte));
        continue;
      }
      ASSERT_FALSE(decoded.stop) << "byte " << hex(byte);
      EXPECT_EQ(escaped(decoded.text), escaped(*expected)) << "byte " << hex(byte);
      defined += byte;
    }
    // All of them together, ASCII runs and all.
    const std::string text = defined + defined.substr(0, 40) + std::string(20, 'a') + defined;
    EXPECT_EQ(escaped(decode_text(codec, text).text), escaped(iconv_to_utf8(codeset, text).value_or("(iconv refused)")));
  }
  for (const char* codeset : {"CP1255", "CP1258", "TCVN5712-1", "EUC-JP", "GB18030", "BIG5", "SHIFT_JIS"}) {
    EXPECT_EQ(tidy::byte_table(codeset), nullptr) << codeset;
  }
}

reference::IconvDecoder::Why why_of(tidy::Converted::Stop stop) {
  using Why = reference::IconvDecoder::Why;
  return stop == tidy::Converted::Stop::done ? Why::done : stop == tidy::Converted::Stop::invalid ? Why::invalid : Why::incomplete;
}

std::string describe(const tidy::Converted& c, std::string_view text) {
  const char* why = c.why == tidy::Converted::Stop::done ? "done" : c.why == tidy::Converted::Stop::invalid ? "invalid" : "incomplete";
  return std::string(why) + " at " + std::to_string(c.stop) + ", text " + escaped(text);
}

using ByteTableKernelRow = tidy::test::VectorKernel<tidy::ByteTableKernel>;

class ByteTableKernels : public testing::TestWithParam<ByteTableKernelRow> {};

// `table` with byte b standing for the one character whose UTF-8 is `utf8`
// (at most three bytes), or for none where it is empty.
tidy::ByteTable with_entry(tidy::ByteTable table, unsigned char b, std::string_view utf8) {
  std::uint32_t packed = 0;
  for (std::size_t k = 0; k < utf8.size(); ++k) packed |= std::uint32_t(static_cast<unsigned char>(utf8[k])) << (8 * k);
  if (!utf8.empty()) packed |= std::uint32_t(utf8.size()) << 24;
  table.packed[b] = packed;
  for (unsigned k = 0; k < 4; ++k) table.lanes[k][b] = std::uint8_t(packed >> (8 * k));
  if (b < 0x80) table.ascii_as_is = table.ascii_as_is && utf8.size() == 1 && utf8[0] == char(b);
  return table;
}

// A vector kernel of the byte tables against decode_by_table's own loop,
// which iconv watches above: the same text and the same stop, on texts of
// each codeset's defined bytes in runs of ASCII and not (one, two and three
// bytes of UTF-8 a byte), and of those from 0xC0 alone, which a kernel may
// look up in fewer steps; an undefined byte at every place of a kernel's steps
// and of the text's end; and seeded random texts. Besides the codesets, tables
// that none has but a kernel must not get wrong: a byte from 0x80 that stands
// for U+0000, whose UTF-8 is the 0 of an undefined one, or for ASCII, and an
// ASCII byte left undefined or standing for another character.
TEST_P(ByteTableKernels, MatchTheLoop) {
  std::string why;
  const tidy::ByteTableKernel kernel = tidy::test::usable_or_why(GetParam(), why);
  if (kernel == nullptr) GTEST_SKIP() << why;
  constexpr std::uint64_t BASE_SEED = 0x5EED0B7E;
  int failures = 0;
  const auto expect_same = [&](const tidy::ByteTable& table, std::string_view bytes, const std::string& what) {
    tidy::Buffer plain, fast;
    plain.resize(3);  // text already held before
    fast.resize(3);
    const tidy::Converted want = tidy::decode_by_table(table, bytes, plain, nullptr);
    const tidy::Converted got = tidy::decode_by_table(table, bytes, fast, kernel);
    if ((got.stop != want.stop || got.why != want.why || fast.view() != plain.view()) && failures++ < 10) {
      ADD_FAILURE() << what << ": bytes " << hex(bytes) << "\n kernel " << describe(got, fast.view().substr(3))
                    << "\n loop   " << describe(want, plain.view().substr(3));
    }
  };
  struct Table {
    std::string name;
    std::shared_ptr<const tidy::ByteTable> table;
  };
  std::vector<Table> tables;
  // KOI8-R and CP1252 have characters of three bytes of UTF-8, and TIS-620
  // from 0xC0 too; ISO-8859-3 and CP1253 leave bytes undefined, below 0x80 in
  // none of them, and from 0xC0 too.
  for (const char* codeset : {"ISO-8859-1", "ISO-8859-3", "KOI8-R", "CP1252", "CP1253", "TIS-620"}) {
    tables.push_back({codeset, tidy::byte_table(codeset)});
    ASSERT_TRUE(tables.back().table) << codeset;
  }
  const tidy::ByteTable& latin1 = *tables[0].table;
  tables.push_back({"ISO-8859-1 with E9 as U+0000", std::make_shared<tidy::ByteTable>(with_entry(latin1, 0xE9, "\0"sv))});
  tables.push_back({"ISO-8859-1 with 90 and F0 as x", std::make_shared<tidy::ByteTable>(
                                                          with_entry(with_entry(latin1, 0x90, "x"), 0xF0, "x"))});
  tables.push_back({"ISO-8859-1 with Q undefined", std::make_shared<tidy::ByteTable>(with_entry(latin1, 'Q', ""))});
  tables.push_back({"ISO-8859-1 with Q as \u20AC", std::make_shared<tidy::ByteTable>(with_entry(latin1, 'Q', "\u20AC"))});
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    const tidy::ByteTable& table = *t.table;
    std::string defined, high, upper, undefined;
    for (int b = 0; b < 256; ++b) {
      (table.packed[b] == 0 ? undefined : defined).push_back(char(b));
      if (b >= 0x80 && table.packed[b] != 0) high.push_back(char(b));
      if (b >= 0xC0 && table.packed[b] != 0) upper.push_back(char(b));
    }
    // ASCII between the bytes from 0xC0, as in words.
    std::string upper_words;
    for (std::size_t k = 0; upper_words.size() < 200; ++k) upper_words += upper[k * 7 % upper.size()] + std::string(k % 4, 'e');
    const std::string all = defined + std::string(70, 'a') + high + defined + upper_words;
    for (std::size_t len = 0; len <= all.size(); ++len) expect_same(table, all.substr(0, len), "the first " + std::to_string(len));
    for (const char bad : undefined) {
      for (std::size_t at = 0; at < 200; ++at) {
        for (const std::string_view text : {std::string_view(all), std::string_view(high), std::string_view(upper_words)}) {
          std::string broken(text.substr(0, 200));
          if (at >= broken.size()) continue;
          broken[at] = bad;
          expect_same(table, broken, hex(std::string(1, bad)) + " at " + std::to_string(at));
        }
      }
    }
    for (std::uint32_t round = 0; round < 2000; ++round) {
      const std::uint64_t seed = BASE_SEED + round;
      tidy::test::Rng rng(seed);
      std::string bytes;
      const std::size_t len = rng.below(600);
      // High bytes of every kind, or those from 0xC0 alone, a text each.
      const std::string& highs = rng.one_in(2) ? high : upper;
      while (bytes.size() < len) {
        const std::size_t run = rng.between(1, 80);
        const bool ascii = rng.one_in(2);
        for (std::size_t k = 0; k < run; ++k) bytes.push_back(ascii ? char(rng.below(0x80)) : highs[rng.below(highs.size())]);
      }
      if (!undefined.empty() && !bytes.empty() && rng.one_in(4)) bytes[rng.below(bytes.size())] = undefined[rng.below(undefined.size())];
      expect_same(table, bytes, "seed " + std::to_string(seed));
    }
    ASSERT_EQ(failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, ByteTableKernels,
                         testing::Values(ByteTableKernelRow{"AVX2", "Avx2", tidy::AVX2_BUILT, tidy::test::kernel_of<tidy::Isa::avx2, &tidy::Kernels::decode_table>},
                                         ByteTableKernelRow{"AVX-512 VBMI2", "Avx512", tidy::AVX512_BUILT,
                                                            tidy::test::kernel_of<tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_table>}),
                         tidy::test::KernelId());

// `bytes` through a Codec::Stream as the reader feeds it, `chunk` bytes more
// each time, what stopped a call kept for the next: the text, and where and why
// it stopped for good.
tidy::Converted stream_in_chunks(const tidy::Codec& codec, std::string_view bytes, std::size_t chunk,
                                 tidy::Buffer& text) {
  tidy::Codec::Stream stream(codec);
  std::string raw;
  std::size_t at = 0;
  for (std::size_t pos = 0;;) {
    const std::size_t take = std::min(chunk, bytes.size() - pos);
    raw.append(bytes.substr(pos, take));
    pos += take;
    const bool last = pos == bytes.size();
    const tidy::Converted c = stream.convert(raw, text, last);
    if (c.why == tidy::Converted::Stop::invalid || (c.why != tidy::Converted::Stop::done && last)) {
      return {at + c.stop, c.why};
    }
    raw.erase(0, c.stop);
    at += c.stop;
    if (last) return {at, tidy::Converted::Stop::done};
  }
}

// The multibyte tables against iconv, sequence by sequence: every one and
// two bytes, every third byte after a pair that starts a longer sequence,
// and after three still incomplete every fourth byte of GB18030's form and
// those beside it. The same text, the same stop, the same reason (not a
// character, or cut short by the end). Then every character found, in
// one text read as the reader reads it, in chunks that cut characters, so
// that the stream takes up its table on the way, and an error far into it.
TEST(Codec, MultibyteTablesAgreeWithIconv) {
  using Why = reference::IconvDecoder::Why;
  constexpr unsigned char FOURTH[] = {0x00, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
                                      0x37, 0x38, 0x39, 0x3A, 0x7F, 0x80, 0xFF};
  for (const char* codeset : {"GB18030", "GBK", "GB2312", "BIG5", "EUC-KR", "SJIS", "EUC-JP", "EUC-TW"}) {
    SCOPED_TRACE(codeset);
    const auto table = tidy::multibyte_table(codeset);
    ASSERT_TRUE(table) << "no table";
    reference::IconvDecoder iconv(codeset);
    ASSERT_TRUE(iconv.ok());
    tidy::Converter converter("UTF-8", codeset);
    std::string all_bytes, all_text;
    tidy::Buffer text;
    int failures = 0;
    const auto compare = [&](std::string_view seq) {
      text.clear();
      const tidy::Converted got = tidy::decode_by_multibyte_table(*table, seq, text, converter,
                                                                  tidy::chosen_kernels().decode_multibyte);
      const auto want = iconv.decode(seq);
      if ((got.stop != want.stop || why_of(got.why) != want.why || text.view() != want.text) && failures++ < 10) {
        ADD_FAILURE() << "bytes " << hex(seq) << ": the table says " << describe(got, text.view()) << "; iconv "
                      << describe({want.stop, got.why}, want.text) << " (" << int(want.why) << ")";
      }
      if (want.why == Why::done) {
        all_bytes += seq;
        all_text += want.text;
      }
      return want.why;
    };
    std::string seq;
    for (unsigned b = 0; b < 256; ++b) {
      if (compare(seq.assign(1, char(b))) != Why::incomplete) continue;
      for (unsigned t = 0; t < 256; ++t) {
        if (compare(seq.assign({char(b), char(t)})) != Why::incomplete) continue;
        for (unsigned u = 0; u < 256; ++u) {
          if (compare(seq.assign({char(b), char(t), char(u)})) != Why::incomplete) continue;
          // Under an emulator, which runs this some hundred times slower, the
          // fourth bytes after every seventh third byte only.
          if (TIDY_WORDS_EMULATOR[0] != nullptr && u % 7 != 0) continue;
          for (const unsigned char v : FOURTH) compare(seq.assign({char(b), char(t), char(u), char(v)}));
        }
      }
    }
    ASSERT_EQ(failures, 0);
    std::string bytes, expected;
    while (bytes.size() < 3 * tidy::Codec::TABLES_FROM) {
      bytes += all_bytes + ",\n";
      expected += all_text + ",\n";
    }
    const tidy::Codec codec(codeset);
    for (const std::size_t chunk : {std::size_t(4093), std::size_t(65536) + 1}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      text.clear();
      const tidy::Converted c = stream_in_chunks(codec, bytes, chunk, text);
      EXPECT_EQ(describe(c, ""), describe({bytes.size(), tidy::Converted::Stop::done}, ""));
      EXPECT_TRUE(text.view() == expected) << "the text differs from iconv's";
      std::string broken = bytes;
      const std::size_t bad = broken.rfind(",\n") + 1;
      broken[bad] = '\xFF';
      text.clear();
      const auto want = iconv.decode(broken);
      const tidy::Converted stopped = stream_in_chunks(codec, broken, chunk, text);
      EXPECT_EQ(want.stop, bad);
      // At the end of the input, cut short or not a character is the same
      // error; glibc's EUC-KR calls a last 0xFF either, by what precedes it.
      EXPECT_EQ(stopped.stop, want.stop);
      EXPECT_NE(describe(stopped, ""), describe({want.stop, tidy::Converted::Stop::done}, ""));
      EXPECT_TRUE(text.view() == want.text) << "the text before the error differs from iconv's";
    }
    EXPECT_TRUE(codec.multibyte_table() != nullptr);
  }
  // Shift states and letters that come with their accent stay on iconv.
  for (const char* codeset : {"ISO-2022-JP", "ISO-2022-KR", "BIG5-HKSCS", "UTF-16", "ISO-8859-1"}) {
    EXPECT_FALSE(tidy::multibyte_table(codeset)) << codeset;
  }
}

// The table's loop reads only its bytes, though a reader's chunk is a view
// into a buffer that holds more: a character that the view's end cuts short,
// after any number of ASCII bytes, stops it as incomplete, and one that ends
// with the view is whole, whatever follows in memory (here the rest of the
// same character, and more of it).
TEST(Codec, MultibyteTableReadsNothingPastItsBytes) {
  const auto table = tidy::multibyte_table("GB18030");
  ASSERT_TRUE(table);
  reference::IconvDecoder iconv("GB18030");
  ASSERT_TRUE(iconv.ok());
  tidy::Converter converter("UTF-8", "GB18030");
  // U+00E5 in four bytes, U+0394 in two, and the four again.
  const std::string characters = "\x81\x30\x8A\x32\xA6\xA4\x81\x30\x8A\x32";
  tidy::Buffer text;
  for (std::size_t ascii = 0; ascii <= 17; ++ascii) {
    const std::string memory = std::string(ascii, 'a') + characters + characters;
    for (std::size_t len = ascii; len <= ascii + characters.size(); ++len) {
      const std::string_view bytes = std::string_view(memory).substr(0, len);
      text.clear();
      const tidy::Converted got = tidy::decode_by_multibyte_table(*table, bytes, text, converter, nullptr);
      const auto want = iconv.decode(bytes);
      EXPECT_TRUE(got.stop == want.stop && why_of(got.why) == want.why && text.view() == want.text)
          << "bytes " << hex(bytes) << " of " << hex(memory) << ": the table says " << describe(got, text.view())
          << "; iconv " << describe({want.stop, got.why}, want.text) << " (" << int(want.why) << ")";
    }
  }
}

using MultiByteKernelRow = tidy::test::VectorKernel<tidy::MultiByteKernel>;

class MultiByteKernels : public testing::TestWithParam<MultiByteKernelRow> {};

// A vector kernel of the multibyte tables against decode_by_multibyte_table's
// own loop, which MultibyteTablesAgreeWithIconv holds to iconv: the same text,
// the same stop and reason, on texts of ASCII (digits among it, which follow a
// GB18030 lead in its four bytes), pairs, GB18030's four bytes in runs of
// them, characters the converter takes and bytes that are not characters,
// at every place of a kernel's step, cut at every length, and seeded random.
TEST_P(MultiByteKernels, MatchTheLoop) {
  std::string why;
  const tidy::MultiByteKernel kernel = tidy::test::usable_or_why(GetParam(), why);
  if (kernel == nullptr) GTEST_SKIP() << why;
  constexpr std::uint64_t BASE_SEED = 0x5EED3B7E;
  for (const char* codeset : {"GB18030", "GBK", "BIG5", "SJIS", "EUC-KR", "EUC-JP"}) {
    SCOPED_TRACE(codeset);
    const auto table = tidy::multibyte_table(codeset);
    ASSERT_TRUE(table);
    tidy::Converter converter("UTF-8", codeset);
    int failures = 0;
    const auto expect_same = [&](std::string_view bytes, const std::string& what) {
      tidy::Buffer plain, fast;
      plain.resize(5);  // text already held before
      fast.resize(5);
      const tidy::Converted want = tidy::decode_by_multibyte_table(*table, bytes, plain, converter, nullptr);
      const tidy::Converted got = tidy::decode_by_multibyte_table(*table, bytes, fast, converter, kernel);
      if ((got.stop != want.stop || got.why != want.why || fast.view() != plain.view()) && failures++ < 5) {
        ADD_FAILURE() << what << ": bytes " << hex(bytes) << "\n kernel " << describe(got, fast.view().substr(5))
                      << "\n loop   " << describe(want, plain.view().substr(5));
      }
    };
    std::vector<std::string> pairs, fours;
    for (unsigned b = 0x80; b < 256; ++b) {
      if (table->kind[b] != tidy::MultiByteTable::lead) continue;
      for (unsigned t = 0; t < 256; t += 1 + b % 5) {
        if (table->entries[table->base[b] + t] > tidy::MultiByteTable::LONGER) pairs.push_back({char(b), char(t)});
      }
    }
    for (std::size_t k = 0; k < table->four.size(); k += 97) {
      if (table->four[k] == 0) continue;
      fours.push_back({char(0x81 + k / 12600), char(0x30 + k / 1260 % 10), char(0x81 + k / 10 % 126), char(0x30 + k % 10)});
    }
    ASSERT_FALSE(pairs.empty());
    // Beyond the table, for the converter: U+1F600 in GB18030; EUC-JP's
    // three bytes.
    const std::vector<std::string> others = {"\x94\x39\xFC\x36", "\x8F\xB0\xA1"};
    const std::vector<std::string> broken = {"\xFF", "\x80", {pairs[0][0], ' '}, {pairs[0][0], '\x7F'}};
    std::vector<std::string> texts;
    // Runs of four-byte sequences, or of pairs, at every place of a step.
    for (const std::string* c : {&pairs[0], &pairs.back(), fours.empty() ? &pairs[1] : &fours[0]}) {
      for (std::size_t run = 1; run <= 20; run += 3) {
        for (std::size_t at = 0; at < 70; ++at) {
          std::string text(at, 'a');
          for (std::size_t k = 0; k < run; ++k) text += *c;
          text += "0123,";
          text += pairs[at % pairs.size()];
          while (text.size() < 200) text += "9,b";
          texts.push_back(text);
        }
      }
    }
    for (const std::string& text : texts) expect_same(text, "a run");
    // Every cut of a mixed text, and an error at every place.
    std::string mixed;
    for (std::size_t k = 0; mixed.size() < 260; ++k) {
      mixed += k % 3 == 0 ? std::string("x9") : k % 3 == 1 || fours.empty() ? pairs[k * 7 % pairs.size()] : fours[k % fours.size()];
      if (k % 11 == 5) mixed += others[0];
    }
    for (std::size_t len = 0; len <= mixed.size(); ++len) expect_same(mixed.substr(0, len), "the first " + std::to_string(len));
    for (const std::string& bad : broken) {
      for (std::size_t at = 0; at < 140; ++at) {
        std::string text = mixed;
        text.insert(at, bad);
        expect_same(text, hex(bad) + " inserted at " + std::to_string(at));
      }
    }
    for (std::uint32_t round = 0; round < 3000; ++round) {
      const std::uint64_t seed = BASE_SEED + round;
      tidy::test::Rng rng(seed);
      std::string text;
      const std::size_t chars = rng.below(300);
      for (std::size_t k = 0; k < chars; ++k) {
        const std::size_t kind = rng.below(100);
        if (kind < 50) {
          text.push_back(char(rng.below(0x80)));
        } else if (kind < 80 || fours.empty()) {
          text += pairs[rng.below(pairs.size())];
        } else if (kind < 98) {
          text += fours[rng.below(fours.size())];
        } else {
          text += others[rng.below(others.size())];
        }
      }
      if (rng.one_in(4)) text.insert(rng.below(text.size() + 1), broken[rng.below(broken.size())]);
      if (rng.one_in(4) && !text.empty()) text.resize(rng.below(text.size()));
      expect_same(text, "seed " + std::to_string(seed));
    }
    ASSERT_EQ(failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, MultiByteKernels,
                         testing::Values(MultiByteKernelRow{"AVX-512 VBMI2", "Avx512", tidy::AVX512_BUILT,
                                                            tidy::test::kernel_of<tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_multibyte>}),
                         tidy::test::KernelId());

// A text of megabytes, which the reader reads in ranges on several threads,
// cut after a line feed, each range a chunk at a time: the text is that of one
// conversion, and an error's place, near a cut or not, that of one piece.
TEST(Codec, LargeTextsKeepTheirErrorsPlaces) {
  for (const RoundTrip& r : ROUND_TRIPS) {
    if (r.codeset == "UTF-8" || r.codeset == "ANSI_X3.4-1968") continue;
    SCOPED_TRACE(std::string(r.codeset) + ": text " + escaped(r.text));
    const tidy::Codec codec{std::string(r.codeset)};
    std::string bytes, text;
    std::size_t lines = 0;
    for (; bytes.size() < (std::size_t(3) << 20); ++lines) {
      bytes.append(r.bytes).push_back('\n');
      text.append(r.text).push_back('\n');
    }
    const auto whole = decode_text(codec, bytes);
    ASSERT_FALSE(whole.stop) << "at byte offset " << *whole.stop;
    EXPECT_TRUE(whole.text == text) << "the converted text differs; " << whole.text.size() << " bytes against "
                                    << text.size();
    EXPECT_FALSE(read_decode_error(codec, bytes));
    // The same lines, with no line feed in the last two thirds.
    std::string one_piece, one_text;
    for (std::size_t i = 0; i < lines; ++i) {
      const char end = i < lines / 3 ? '\n' : ' ';
      one_piece.append(r.bytes).push_back(end);
      one_text.append(r.text).push_back(end);
    }
    const auto unsplit = decode_text(codec, one_piece);
    ASSERT_FALSE(unsplit.stop) << "at byte offset " << *unsplit.stop;
    EXPECT_TRUE(unsplit.text == one_text) << "the text with few line feeds differs";
    EXPECT_FALSE(read_decode_error(codec, one_piece));
    // A byte that no codeset here takes as a character on its own, at the start
    // of a line in either half or near the middle.
    if (r.codeset != "EUC-JP" && r.codeset != "GB18030") continue;
    const std::size_t line_bytes = r.bytes.size() + 1;
    for (const std::size_t line : {std::size_t(3), lines / 2 - 1, lines / 2, lines / 2 + 1, lines - 1}) {
      std::string broken = bytes;
      broken[line * line_bytes] = '\xFF';
      const auto error = read_decode_error(codec, broken);
      ASSERT_TRUE(error) << "0xFF at the start of line " << line + 1;
      EXPECT_EQ(error->offset, line * line_bytes) << "0xFF at the start of line " << line + 1;
      // Every CR here is followed by an LF, so the LFs count the line ends.
      const auto before = std::count(broken.begin(), broken.begin() + std::ptrdiff_t(line * line_bytes), '\n');
      EXPECT_EQ(error->line, std::size_t(before) + 1);
      EXPECT_EQ(hex(error->bytes), "FF");
    }
  }
}

constexpr DecodeCase DECODE_ERRORS[] = {
    // A carriage return plus line feed ends one line, and so does a lone one.
    {"UTF-8", "a\r\nb\n\xC3("sv, 5, 3, "\xC3"sv},
    {"UTF-8", "a\rb\r\xE2\x82"sv, 4, 3, "\xE2\x82"sv},
    {"UTF-8", "\r\n\r\n\xFF"sv, 4, 3, "\xFF"sv},
    {"UTF-8", "x\n\r\n\r\r\xFF"sv, 6, 5, "\xFF"sv},
    {"UTF-8", "\xC3\xA9\n\xED\xA0\x80"sv, 3, 2, "\xED"sv},
    {"ANSI_X3.4-1968", "ok\n\x80"sv, 3, 2, "\x80"sv},
    {"ANSI_X3.4-1968", "a\r\r\xFF"sv, 3, 3, "\xFF"sv},
    {"EUC-JP", "\xFF"sv, 0, 1, "\xFF"sv},
    {"EUC-JP", "\xC6\xFC\r\xA1"sv, 3, 2, "\xA1"sv},
    {"EUC-JP", "\xC6\xFC\r\n\xC6"sv, 4, 2, "\xC6"sv},
    {"EUC-JP", "a\n\xA1\xA1\r\xA1"sv, 5, 3, "\xA1"sv},
    {"EUC-JP", "\xA9\xA1"sv, 0, 1, "\xA9\xA1"sv},
    {"GB18030", "\x80"sv, 0, 1, "\x80"sv},
    {"GB18030", "\x81"sv, 0, 1, "\x81"sv},
    {"GB18030", "\xD6\xD0\n\x81\x30\x81"sv, 3, 2, "\x81\x30\x81"sv},
    {"GB18030", "\xD6\xD0\r\n\xD6\xD0\r\xFF"sv, 7, 3, "\xFF"sv},
};

TEST(Codec, DecodeErrors) {
  for (const DecodeCase& c : DECODE_ERRORS) tidy::test::codecs::expect_decode_error(c);
}

TEST(Codec, AsciiRejectsEveryByteFrom0x80) {
  const tidy::Codec codec("ANSI_X3.4-1968");
  EXPECT_TRUE(codec.is_ascii());
  std::string low;
  for (int b = 0; b < 0x80; ++b) low.push_back(char(b));
  const auto decoded = decode_text(codec, low);
  EXPECT_FALSE(decoded.stop);
  EXPECT_EQ(hex(decoded.text), hex(low));
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string bytes = "ab" + std::string(1, char(b)) + "c";
    SCOPED_TRACE("bytes " + hex(bytes));
    const auto bad = read_decode_error(codec, bytes);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->offset, 2u);
    EXPECT_EQ(bad->line, 1u);
    EXPECT_EQ(hex(bad->bytes), hex(bytes.substr(2, 1)));
  }
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string HALVES = "ab" + repeated("\u00BD", 100) + std::string(100, 'a');

const EncodeCase ENCODE_ERRORS[] = {
    // What lowercasing capital I with dot above leaves in a Turkish text.
    {"ISO-8859-9", "ab,i\u0307"sv, 4, 0x307},
    {"ISO-8859-9", "ok,\u00E9,\u20AC"sv, 6, 0x20AC},
    {"ISO-8859-1", "a\u20AC"sv, 1, 0x20AC},
    {"KOI8-R", "caf\u00E9"sv, 3, 0xE9},
    {"EUC-JP", "\U0001F600"sv, 0, 0x1F600},
    {"EUC-JP", "\u65E5\u672C\u20AC"sv, 6, 0x20AC},
    {"ANSI_X3.4-1968", "ab\u00E9"sv, 2, 0xE9},
    // Converters that put something else for a character the target cannot
    // hold and count it in iconv's return, as the BSDs' and Solaris' do with
    // "?": glibc's transliterating ones, which drop U+0307 and spell the euro.
    {"ISO-8859-9//TRANSLIT", "ab,i\u0307"sv, 4, 0x307},
    {"ISO-8859-1//TRANSLIT", "ok,\u00E9,\u20AC,z"sv, 6, 0x20AC},
    // Each "\u00BD" becomes four bytes, " 1/2", so that the output outgrows its
    // first room after the last of them: the call that substituted them all
    // ends for want of room, with no count, and the next one substitutes none.
    {"ANSI_X3.4-1968//TRANSLIT", HALVES, 2, 0xBD},
};

TEST(Codec, EncodeErrors) {
  for (const EncodeCase& c : ENCODE_ERRORS) tidy::test::codecs::expect_encode_error(c);
}

// A whole run with a converter that substitutes: the word's line is named,
// and the old output stays as it was.
TEST(Codec, SubstitutedWordStopsTheRun) {
  tidy::test::TempDir dir;
  tidy::test::write_file(dir / "Doventa.txt", "a\nb\n\xDDz\nc");
  tidy::test::write_file(dir / "Doventa_unique.txt", "old");
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  const tidy::Outcome outcome = tidy::run(tidy::Codec("ISO-8859-9//TRANSLIT"));
  std::filesystem::current_path(here);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->status, 65);
  EXPECT_EQ(outcome.failure->file, "Doventa_unique.txt");
  EXPECT_EQ(outcome.failure->reason,
            "the word first seen on line 3 of Doventa.txt holds U+0307, which codeset ISO-8859-9//TRANSLIT cannot "
            "represent; nothing was written");
  EXPECT_EQ(tidy::test::read_file(dir / "Doventa_unique.txt").value_or("<absent>"), "old");
}

TEST(Codec, Names) {
  EXPECT_TRUE(tidy::Codec("UTF-8").is_utf8());
  EXPECT_TRUE(tidy::Codec("utf8").is_utf8());
  EXPECT_TRUE(tidy::Codec("ANSI_X3.4-1968").is_ascii());
  EXPECT_TRUE(tidy::Codec("US-ASCII").is_ascii());
  const tidy::Codec latin1("ISO-8859-1");
  EXPECT_FALSE(latin1.is_utf8());
  EXPECT_FALSE(latin1.is_ascii());
  EXPECT_EQ(latin1.title(), "codeset ISO-8859-1");
  EXPECT_THROW(tidy::Codec("NO-SUCH-CODESET-X"), std::runtime_error);
  const auto failure = tidy::codeset_failure("NO-SUCH-CODESET-X");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 71);
  EXPECT_EQ(failure->reason, "the locale's codeset NO-SUCH-CODESET-X cannot be converted on this system: iconv has "
                             "no conversion between it and UTF-8");
  for (const char* usable : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", "GB18030"}) {
    EXPECT_FALSE(tidy::codeset_failure(usable)) << usable;
  }
}

// Which codesets keep each word's first line, for a word whose lowercase
// they cannot encode; a table's codeset is asked of its own characters.
TEST(Codec, MayLackALowercase) {
  const struct {
    const char* codeset;
    bool may_lack;
  } rows[] = {
      {"UTF-8", false},     {"ANSI_X3.4-1968", false}, {"ISO-8859-1", false}, {"ISO-8859-5", false},
      {"ISO-8859-7", false}, {"KOI8-R", false},        {"CP1252", false},     {"GB18030", false},
      // U+0130 lowercases to "i" and U+0307, which ISO-8859-9 lacks.
      {"ISO-8859-9", true}, {"CP1254", true},
      // A multibyte codeset other than GB18030 is not asked.
      {"BIG5", true},       {"EUC-JP", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tidy::Codec(row.codeset).may_lack_lowercase(), row.may_lack) << row.codeset;
  }
}

// GB18030 encodes every character: the lowercase of each one that changes.
TEST(Codec, Gb18030EncodesEveryLowercase) {
  std::string lowered;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char32_t lower[2];
    const int n = tidy::lowercase_full(c, lower);
    if (n == 1 && lower[0] == c) continue;
    for (int i = 0; i < n; ++i) tidy::test::utf8_append(lowered, lower[i]);
  }
  ASSERT_GT(lowered.size(), 1000u);
  const tidy::Encoded encoded = tidy::Codec("GB18030").encode(lowered);
  EXPECT_FALSE(encoded.error) << "U+" << std::hex << unsigned(encoded.error ? encoded.error->character : 0);
}

TEST(Codec, HexBytes) {
  EXPECT_EQ(tidy::hex_bytes(""), "");
  EXPECT_EQ(tidy::hex_bytes("\xC3("), "C3 28");
  EXPECT_EQ(tidy::hex_bytes("\0\xFF\x0A"sv), "00 FF 0A");
}

}  // namespace
