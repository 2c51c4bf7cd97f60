// What the codec tests of every system share: rows of text and their bytes in
// one codeset (on Windows a code page, by its number), and how each kind of row
// is checked, so that iconv's codesets and Windows' code pages are held to the
// same rules.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "codec.h"
#include "decode_text.h"

namespace tidy::test::codecs {

struct RoundTrip {
  std::string_view codeset;
  std::string_view text;   // UTF-8
  std::string_view bytes;  // in the codeset
};

// The bytes decode to the text and the text encodes to the bytes, both whole.
inline void expect_round_trip(const RoundTrip& r) {
  SCOPED_TRACE(std::string(r.codeset) + ": text " + escaped(r.text) + ", bytes " + hex(r.bytes));
  const Codec codec{std::string(r.codeset)};
  const auto decoded = decode_text(codec, r.bytes);
  EXPECT_FALSE(decoded.stop) << "at byte offset " << *decoded.stop;
  EXPECT_EQ(escaped(decoded.text), escaped(r.text));
  const Encoded encoded = codec.encode(r.text);
  EXPECT_FALSE(encoded.error) << "at text offset " << encoded.error->offset;
  EXPECT_EQ(hex(encoded.bytes), hex(r.bytes));
}

struct DecodeCase {
  std::string_view codeset;
  std::string_view bytes;
  std::size_t offset;
  std::size_t line;
  std::string_view offending;
};

inline void expect_decode_error(const DecodeCase& c) {
  test::expect_decode_error(Codec(std::string(c.codeset)), c.bytes, c.offset, c.line, c.offending);
}

struct EncodeCase {
  std::string_view codeset;
  std::string_view text;
  std::size_t offset;
  char32_t character;
};

// The text stops at its first character the codeset lacks, and nothing of it
// is written.
inline void expect_encode_error(const EncodeCase& c) {
  SCOPED_TRACE(std::string(c.codeset) + ": text " + escaped(c.text));
  const Encoded encoded = Codec(std::string(c.codeset)).encode(c.text);
  ASSERT_TRUE(encoded.error);
  EXPECT_EQ(encoded.error->offset, c.offset);
  EXPECT_EQ(unsigned(encoded.error->character), unsigned(c.character));
  EXPECT_EQ(hex(encoded.bytes), "") << "no partial output";
}

}  // namespace tidy::test::codecs
