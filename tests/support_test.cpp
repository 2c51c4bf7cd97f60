// The test support's own promises, which every failure message leans on: a
// failing input shown so that it can be pasted back as a C++ literal, and
// seeded draws that replay the same everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "escaped.h"
#include "seeded_random.h"

namespace {

using namespace std::string_view_literals;

TEST(Support, EscapedShowsBytesAsALiteral) {
  const struct {
    std::string_view bytes;
    std::string_view shown;
  } rows[] = {
      {""sv, R"("")"sv},
      {"plain, text"sv, R"("plain, text")"sv},
      {"\"\\"sv, R"("\"\\")"sv},
      {"\n\r\t\0"sv, R"("\n\r\t\x00")"sv},
      // A character of several bytes reads as one, by its code point.
      {"caf\u00E9 \u65E5 \U0001F600"sv, R"("caf\u00E9 \u65E5 \U0001F600")"sv},
      // Bytes that are no character stay bytes: a lone lead or trail, an
      // overlong form, a surrogate, a cut sequence.
      {"\xC3"sv, R"("\xC3")"sv},
      {"\x80z"sv, R"("\x80z")"sv},
      {"\xC0\xAF"sv, R"("\xC0\xAF")"sv},
      {"\xED\xA0\x80"sv, R"("\xED\xA0\x80")"sv},
      {"\xE2\x82"sv, R"("\xE2\x82")"sv},
      // A hex digit after a byte's escape would join it: the literal is cut.
      {"\xFF" "a\xFFg"sv, R"("\xFF""a\xFFg")"sv},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tidy::test::escaped(row.bytes), row.shown) << "bytes of length " << row.bytes.size();
  }
}

// splitmix64's first draws from seed 0, as its authors publish them: the
// same draws here mean a seed printed anywhere replays here.
TEST(Support, RngDrawsAreSplitmix64s) {
  tidy::test::Rng rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Fu);
  EXPECT_EQ(rng.seed_text(), "seed 0");
  tidy::test::Rng again(17);
  const std::uint64_t first = again.next();
  EXPECT_EQ(tidy::test::Rng(again.seed()).next(), first) << again.seed_text() << " does not replay";
}

}  // namespace
