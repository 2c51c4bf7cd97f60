// Reading the input as it streams: whatever the chunk size and however many
// ranges a file is read in, the words are those of the whole text, and a decode
// error keeps its offset and line. The chunk is made as small as one byte, so
// that words, characters and CR LF pairs meet its ends often.
#include "input_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli_support.h"
#include "collect_text.h"
#include "escaped.h"
#include "faulty_files.h"
#include "reference_model.h"
#include "seeded_random.h"

namespace {

using tidy::test::escaped;
namespace reference = tidy::test::reference;
using tidy::test::TempDir;
using tidy::test::write_file;

constexpr std::size_t CHUNKS[] = {1, 2, 3, 4, 5, 7, 16, 64, 4096};
// 0: as the size and the cores decide.
constexpr std::size_t RANGES[] = {0, 1, 2, 3, 7};

tidy::Input read_streamed(const TempDir& dir, const std::string& bytes, std::size_t chunk, std::size_t ranges) {
  const std::string path = dir / "Doventa.txt";
  write_file(path, bytes);
  tidy::InputOptions options;
  options.chunk = chunk;
  options.ranges = ranges;
  return tidy::read_input(tidy::system_files(), path, tidy::Codec(tidy::test::UTF8_CODESET), options);
}

TEST(Input, EveryChunkAndRangeGivesTheWordsOfTheWhole) {
  const std::string rows[] = {
      "",
      ",,,\r\n\r\n",
      "Apple, banana\r\napple,Banana , cherry",
      // No separator at all.
      "Just One Word",
      // Words longer than a chunk, and than many.
      std::string(1000, 'W') + ",w," + std::string(1000, 'w') + "\n" + std::string(999, 'w'),
      // Characters of every length, which a chunk's end cuts.
      "\u00C4\u20AC\U00010400,\u00E4\u20AC\U00010428\r\u0130\u0130\u0130,i\u0307i\u0307i\u0307",
      // CR LF, lone CR and LF CR, at every place a cut can fall.
      "a\r\nb\r\n\r\nc\rd\n\re\r\r\n\nf",
      "' x ',\u00A0x\u3000,x\u2028",
  };
  const TempDir dir;
  for (const std::string& text : rows) {
    const std::string expected = reference::collect_words(text);
    for (const std::size_t chunk : CHUNKS) {
      for (const std::size_t ranges : RANGES) {
        const tidy::Input in = read_streamed(dir, text, chunk, ranges);
        ASSERT_FALSE(in.failure) << in.failure->reason;
        ASSERT_FALSE(in.decode_error) << "at " << in.decode_error->offset << " of " << escaped(text);
        ASSERT_EQ(escaped(in.words.joined), escaped(expected))
            << "chunk " << chunk << ", ranges " << ranges << ", input " << escaped(text);
      }
    }
  }
}

struct ErrorRow {
  std::string bytes;
  std::uint64_t offset, line;
  std::string bad;
};

TEST(Input, DecodeErrorKeepsItsPlace) {
  std::string two_errors = "x\xFF,y\n";
  std::string second_range_only;
  for (int i = 0; i < 50; ++i) {
    two_errors += "word,\r\n";
    second_range_only += "word\r\nmore,";
  }
  two_errors += "\xFE";
  second_range_only += "\xC3(";
  const ErrorRow rows[] = {
      {"ab,\xC3", 3, 1, "\xC3"},
      {"a\r\nb\r\n\xFF", 6, 3, "\xFF"},
      {"a\rb\xE2\x82,c", 3, 2, "\xE2\x82"},
      {"\n\n\r\xF0\x9F\x98", 3, 4, "\xF0\x9F\x98"},
      // The first error wins, whichever range finds it.
      {two_errors, 1, 1, "\xFF"},
      // Lines counted across the ranges before.
      {second_range_only, 550, 51, "\xC3"},
  };
  const TempDir dir;
  for (const ErrorRow& row : rows) {
    for (const std::size_t chunk : CHUNKS) {
      for (const std::size_t ranges : RANGES) {
        const tidy::Input in = read_streamed(dir, row.bytes, chunk, ranges);
        const std::string what = "chunk " + std::to_string(chunk) + ", ranges " + std::to_string(ranges) +
                                 ", input " + escaped(row.bytes);
        ASSERT_FALSE(in.failure) << what;
        ASSERT_TRUE(in.decode_error) << what;
        EXPECT_EQ(in.decode_error->offset, row.offset) << what;
        EXPECT_EQ(in.decode_error->line, row.line) << what;
        EXPECT_EQ(escaped(in.decode_error->bytes), escaped(row.bad)) << what;
        EXPECT_EQ(in.words.count, 0u) << what;
        if (HasFailure()) return;
      }
    }
  }
}

// Large files in ranges of a megabyte and more, with short ranges and a short
// last chunk, against the whole text collected in memory.
TEST(Input, FilesOfEverySizeAreReadWhole) {
  constexpr std::size_t MIB = std::size_t(1) << 20;
  const TempDir dir;
  for (const std::size_t size : {std::size_t(1), MIB - 1, MIB, MIB + 1, 3 * MIB, 5 * MIB + 4099}) {
    tidy::test::Rng rng(size);
    std::string text;
    while (text.size() < size) {
      text += "Word" + std::to_string(rng.below(50000));
      text += ",\n\r"[rng.below(3)];
    }
    text.resize(size);
    tidy::test::TextOptions one_range;
    one_range.ranges = 1;
    const tidy::Words expected = tidy::test::collect_text(text, one_range);
    const tidy::Input in = read_streamed(dir, text, tidy::InputOptions().chunk, 0);
    ASSERT_FALSE(in.failure) << "size " << size << ": " << in.failure->reason;
    EXPECT_EQ(in.words.count, expected.count) << "size " << size << " (words from seed " << size << ")";
    EXPECT_TRUE(in.words.joined == expected.joined) << "size " << size << " (words from seed " << size << ")";
  }
}

// The ranges as the reader plans them for every number of cores from 1 to 64,
// each range on a thread of its own, against the whole text collected as one:
// a file of few distinct words, which takes as many ranges as their sets fit,
// with cased and accented words, and lines of every end.
TEST(Input, EveryPlannedCoreCountGivesTheWordsOfTheWhole) {
  const TempDir dir;
  const std::string path = dir / "Doventa.txt";
  constexpr std::uint64_t SEED = 29;
  tidy::test::Rng rng(SEED);
  const char* const stems[] = {"Word", "WORD", "\u00C4rger", "\u00E4RGER", "'caf\u00E9'", "\u0130stanbul"};
  std::string text;
  while (text.size() < (std::size_t(9) << 20) + 4099) {
    text += stems[rng.below(6)];
    text += std::to_string(rng.below(100));
    static const char* const ends[] = {",", ", ", "\n", "\r\n", "\r", ",,"};
    text += ends[rng.below(6)];
  }
  write_file(path, text);
  tidy::test::TextOptions one_range;
  one_range.ranges = 1;
  const tidy::Words expected = tidy::test::collect_text(text, one_range);
  for (std::size_t cores = 1; cores <= 64; ++cores) {
    tidy::InputOptions options;
    options.cores = cores;
    options.chunk = cores % 3 == 0 ? 1000 + rng.below(5000) : tidy::InputOptions().chunk;
    const tidy::Input in = tidy::read_input(tidy::system_files(), path, tidy::Codec(tidy::test::UTF8_CODESET), options);
    const std::string what = "planned for " + std::to_string(cores) + " cores, chunks of " +
                             std::to_string(options.chunk) + " (words from seed " + std::to_string(SEED) + ")";
    ASSERT_FALSE(in.failure) << what << ": " << in.failure->reason;
    ASSERT_FALSE(in.decode_error) << what;
    ASSERT_EQ(in.words.count, expected.count) << what;
    ASSERT_TRUE(in.words.joined == expected.joined) << what;
  }
}

// A file whose words are mostly new takes one range, and the sample that
// showed it so is the start of that range: the reading goes on from the
// sample's end, reading no byte twice, with a decode error beyond it still at
// its offset and line. Former fault: the sample's bytes were read and
// collected again, which made such a file slower on many cores than on one.
TEST(Input, OneRangeGoesOnFromItsSample) {
  constexpr std::uint64_t SEED = 41;
  tidy::test::Rng rng(SEED);
  std::string text;
  while (text.size() < (std::size_t(3) << 20)) {
    text += "W\u00D6rd" + std::to_string(rng.below(1u << 30));
    static const char* const ends[] = {",", ", ", "\n", "\r\n", "\r"};
    text += ends[rng.below(5)];
  }
  // The line the text's end is on: one more than its LFs and its CRs that no
  // LF follows.
  std::uint64_t last_line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    last_line += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  const TempDir dir;
  const std::string path = dir / "Doventa.txt";
  tidy::test::TextOptions one_range;
  one_range.ranges = 1;
  const tidy::Words expected = tidy::test::collect_text(text, one_range);
  for (const bool bad_end : {false, true}) {
    const std::string bytes = bad_end ? text + "tail\xC3(" : text;
    write_file(path, bytes);
    for (const std::size_t chunk : {std::size_t(4099), tidy::InputOptions().chunk}) {
      tidy::test::FaultyFiles files;
      tidy::InputOptions options;
      options.cores = 8;
      options.chunk = chunk;
      const tidy::Input in = tidy::read_input(files, path, tidy::Codec(tidy::test::UTF8_CODESET), options);
      const std::string what = std::string(bad_end ? "with" : "without") + " a bad byte at the end, chunks of " +
                               std::to_string(chunk) + " (words from seed " + std::to_string(SEED) + ")";
      ASSERT_FALSE(in.failure) << what << ": " << in.failure->reason;
      // The sample's end is found with a probe of 64 KiB.
      EXPECT_LE(files.bytes_read_at(), bytes.size() + (std::uint64_t(64) << 10) + 1) << what;
      if (bad_end) {
        ASSERT_TRUE(in.decode_error) << what;
        EXPECT_EQ(in.decode_error->offset, text.size() + 4) << what;
        EXPECT_EQ(in.decode_error->line, last_line) << what;
      } else {
        ASSERT_FALSE(in.decode_error) << what;
        ASSERT_EQ(in.words.count, expected.count) << what;
        ASSERT_TRUE(in.words.joined == expected.joined) << what;
      }
    }
  }
}

}  // namespace
