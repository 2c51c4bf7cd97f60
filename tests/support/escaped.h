// Text shown in a failure message, for the tests, the fuzzers and the tools, so
// that the exact input can be pasted back into a C++ string literal: printable
// ASCII as is, a character of several UTF-8 bytes by its code point, so that a
// word in another script reads as one, and every other byte by its value.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace tidy::test {

// Multi-byte UTF-8 sequences show as \uXXXX or \UXXXXXXXX, any other byte as \xHH
// (closed by "" when a hex digit follows, so that it cannot swallow it).
inline std::string escaped(std::string_view bytes) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\\' || b == '"') {
      out += '\\';
      out += char(b);
      ++i;
      continue;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += char(b);
      ++i;
      continue;
    }
    if (b == '\n' || b == '\r' || b == '\t') {
      out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : "\\t";
      ++i;
      continue;
    }
    // A lead byte and its continuation bytes; anything a literal could not hold as
    // \u (overlong forms, surrogates) falls back to single bytes.
    std::size_t len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
    char32_t c = len == 4 ? b & 0x07u : len == 3 ? b & 0x0Fu : len == 2 ? b & 0x1Fu : b;
    for (std::size_t k = 1; k < len; ++k) {
      const auto next = i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u;
      if ((next & 0xC0) != 0x80) {
        len = 1;
        break;
      }
      c = c << 6 | (next & 0x3Fu);
    }
    static constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) len = 1;
    if (len == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(b));
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
    }
    out += buf;
    i += len;
    if (len == 1 && i < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i]))) out += "\"\"";
  }
  out += '"';
  return out;
}

}  // namespace tidy::test
