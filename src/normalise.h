// The rules for one character of a word: what ends a segment, how a character
// is lowercased, which whitespace is trimmed. The chunk engine (collect.cpp)
// takes these for every segment its scan kernel could not settle alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "unicode.h"
#include "word_hash.h"

namespace tidy {

// The lowercase form of every character below U+0800, which covers the Latin,
// Greek, Cyrillic, Armenian, Hebrew and Arabic letters of most paragraphs, as
// UTF-8 ready to store: up to three bytes (U+0130 becomes "i" U+0307, and
// U+023A becomes U+2C65) in the low bits and their count in the top byte.
// Computed by the compiler, so a run pays nothing for it.
struct TwoByteLower {
  std::uint32_t packed[0x800];
};

constexpr TwoByteLower two_byte_lower() {
  TwoByteLower t{};
  for (char32_t c = 0; c < 0x800; ++c) {
    char32_t lower[2] = {};
    const int n = lowercase_full(c, lower);
    char bytes[8] = {};
    char* end = bytes;
    for (int k = 0; k < n; ++k) end = put_utf8(end, lower[k]);
    std::uint32_t packed = 0;
    for (int k = 0; k < 3; ++k) packed |= std::uint32_t(static_cast<unsigned char>(bytes[k])) << (8 * k);
    t.packed[c] = packed | std::uint32_t(end - bytes) << 24;
  }
  return t;
}

inline constexpr TwoByteLower TWO_BYTE_LOWER = two_byte_lower();

// Normalises the non-ASCII character at `p` into `o`: lowercased, never more than
// one and a half times its length plus one byte, and four bytes at `o` may be
// written. Advances both.
inline void put_lower(const char*& p, char*& o, const std::uint32_t* lower2) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead < 0xE0) {
    const std::uint32_t c = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(p[1]) & 0x3Fu);
    const std::uint32_t packed = lower2[c];
    store_le32(o, packed);
    o += packed >> 24;
    p += 2;
    return;
  }
  int len = 0;
  const char32_t c = utf8_decode(p, len);
  p += len;
  char32_t lower[2];
  const int n = lowercase_full(c, lower);
  for (int i = 0; i < n; ++i) o = put_utf8(o, lower[i]);
}

// put_lower's four-byte store may reach past the end of what it writes; the
// padding that every word has for the word set's loads covers it.
static_assert(READ_PAST_WORD >= 4);

// The room `normalise` needs for a segment of `n` bytes. It cannot wrap where
// size_t has 32 bits: by then the segment is held twice, in the buffer it was
// read into and in the scan's lowered copy of its chunk, so it is shorter than
// half the address space, and half as much again still fits. A check here
// made GCC stop inlining the per-segment code.
constexpr std::size_t normalised_room(std::size_t n) { return n + n / 2 + READ_PAST_WORD; }

// Normalises the segment [p, end) into `o`, which has room for one and a half
// times its length plus READ_PAST_WORD: apostrophes dropped, every character lowercased.
// Returns the end of what it wrote.
inline char* normalise(const char* p, const char* const end, char* o, const std::uint32_t* lower2) {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c != '\'') *o++ = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++p;
    } else if (utf8_length(c) > end - p) {
      // Only text that changed after it was validated ends inside a
      // character; it must not be read past its end.
      *o++ = char(c);
      ++p;
    } else {
      put_lower(p, o, lower2);
    }
  }
  return o;
}

// What ends a segment: a comma or a line end.
inline bool is_separator(char c) { return c == ',' || c == '\n' || c == '\r'; }

// U+0009..U+000D, U+001C..U+0020 as bits of one word; without a branch, since
// whether a word has a space to trim is anyone's guess.
inline bool is_ascii_space(unsigned char c) {
  return ((std::uint64_t(0x1F0003E00u) >> (c & 63)) & std::uint64_t(c <= 0x20)) != 0;
}

// Whether a character with this lead byte can be whitespace: the whitespace
// beyond ASCII starts with C2, E1, E2 or E3.
inline bool may_be_space_lead(unsigned char lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

// Trims whitespace from both ends of normalised text [a, b).
inline void trim(const char*& a, const char*& b) {
  while (a < b) {
    const auto c = static_cast<unsigned char>(*a);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      ++a;
      continue;
    }
    int len = 0;
    if (!may_be_space_lead(c) || !is_whitespace(utf8_decode(a, len))) break;
    a += len;
  }
  while (b > a) {
    const auto c = static_cast<unsigned char>(b[-1]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --b;
      continue;
    }
    // Bounded by `a`: text that changed after it was validated can leave a
    // stray continuation byte here.
    const char* lead = b - 1;
    while (lead > a && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    int len = 0;
    if (!may_be_space_lead(static_cast<unsigned char>(*lead)) || !is_whitespace(utf8_decode(lead, len))) break;
    b = lead;
  }
}

}  // namespace tidy
