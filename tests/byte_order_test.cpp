// Several bytes as one integer: byte i of memory is bits 8i..8i+7 of the value
// on every CPU, so the word-at-a-time code means the same bytes everywhere.
#include "byte_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "cli_support.h"

namespace {

using tidy::test::hex;

constexpr unsigned char BYTES[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};

std::string shown(const unsigned char* p, std::size_t n) { return hex({reinterpret_cast<const char*>(p), n}); }

TEST(ByteOrder, LoadsTakeTheFirstByteAsTheLowest) {
  EXPECT_EQ(tidy::load_le64(BYTES), 0xEFCDAB8967452301u);
  EXPECT_EQ(tidy::load_le32(BYTES), 0x67452301u);
  EXPECT_EQ(tidy::load_le32(BYTES + 4), 0xEFCDAB89u);
  // A partial load replaces the low bytes and keeps the others.
  struct Partial {
    std::size_t n;
    std::uint64_t expected;
  };
  const Partial rows[] = {
      {0, 0x8877665544332211u}, {1, 0x8877665544332201u}, {3, 0x8877665544452301u},
      {7, 0x88CDAB8967452301u}, {8, 0xEFCDAB8967452301u},
  };
  for (const Partial& row : rows) {
    std::uint64_t w = 0x8877665544332211u;
    tidy::load_le64_partial(w, BYTES, row.n);
    EXPECT_EQ(w, row.expected) << "first " << row.n << " bytes";
  }
}

TEST(ByteOrder, StoresPutTheLowestByteFirst) {
  unsigned char out[9] = {};
  tidy::store_le64(out, 0xEFCDAB8967452301u);
  EXPECT_EQ(shown(out, 9), shown(BYTES, 8) + " 00");
  unsigned char four[5] = {};
  tidy::store_le32(four, 0x67452301u);
  EXPECT_EQ(shown(four, 5), "01 23 45 67 00");
  for (std::size_t n = 0; n <= 8; ++n) {
    unsigned char stored[9];
    std::fill(std::begin(stored), std::end(stored), 0xAA);
    tidy::store_le64_partial(stored, 0xEFCDAB8967452301u, n);
    std::string expected = shown(BYTES, n);
    for (std::size_t k = n; k < 9; ++k) expected += expected.empty() ? "AA" : " AA";
    EXPECT_EQ(shown(stored, 9), expected) << "low " << n << " bytes";
  }
}

}  // namespace
