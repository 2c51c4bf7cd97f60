// Plain UTF-8 code that only the tests and fuzzers need: the reference that
// find_invalid_utf8 and the vector checks are compared with, and an encoder for
// building texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "unicode.h"
#include "utf8.h"

namespace tidy::test {

// Byte by byte after the table of well-formed sequences: the first ill-formed
// sequence and its maximal subpart.
inline std::optional<Utf8Error> find_invalid_utf8_reference(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Decode the scalar value, then reject what the encoding forbids.
    const unsigned char b0 = s[i];
    std::size_t len;
    char32_t c;
    if (b0 < 0x80) {
      len = 1;
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      c = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      c = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      c = b0 & 0x07u;
    } else {
      return Utf8Error{i, 1};
    }
    std::size_t k = 1;
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = c << 6 | (s[i + k] & 0x3Fu);
    static constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    const bool bad_value = c < smallest[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
    if (k < len || bad_value) {
      // The maximal subpart: the longest prefix that some well-formed sequence
      // starts with, that is whose reachable values are not all forbidden.
      std::size_t part = 1;
      for (std::size_t m = 2; m <= k; ++m) {
        char32_t v = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t j = 1; j < m; ++j) v = v << 6 | (s[i + j] & 0x3Fu);
        const std::size_t shift = 6 * (len - m);
        const char32_t low = v << shift, high = low | ((char32_t(1) << shift) - 1);
        const bool reachable =
            high >= smallest[len] && low <= 0x10FFFF && !(low >= 0xD800 && high <= 0xDFFF);
        if (!reachable) break;
        part = m;
      }
      return Utf8Error{i, part};
    }
    i += len;
  }
  return std::nullopt;
}

// Appends `c` to `out` as UTF-8.
inline void utf8_append(std::string& out, char32_t c) {
  char b[4];
  out.append(b, std::size_t(put_utf8(b, c) - b));
}

}  // namespace tidy::test
