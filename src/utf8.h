// Strict UTF-8 validation: no overlong form, no surrogate, nothing above U+10FFFF,
// no truncated sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cpu.h"

namespace tidy {

// The first ill-formed sequence: where it starts and how many bytes belong to it
// (the maximal subpart, at least one byte).
struct Utf8Error {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The fast path: a vector check where the CPU has one (chosen at run time), then
// the portable path below.
std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes);

// The portable path: skips ASCII a machine word at a time.
std::optional<Utf8Error> find_invalid_utf8_scalar(std::string_view bytes);

// A vector check's verdict: whether `bytes` are valid, without the place of
// an error.
using Utf8Check = bool (*)(std::string_view bytes);

// In x86-64 builds only: reached through utf8_avx2_check and
// utf8_avx512_check.
bool is_valid_utf8_avx2(std::string_view bytes);
bool is_valid_utf8_avx512(std::string_view bytes);

// The AVX2 check where this build holds it and the CPU runs it, else nullptr.
inline Utf8Check utf8_avx2_check() {
  if constexpr (AVX2_BUILT) {
    if (avx2_usable()) return is_valid_utf8_avx2;
  }
  return nullptr;
}

// The AVX-512 check where this build holds it and the CPU runs it, else nullptr.
inline Utf8Check utf8_avx512_check() {
  if constexpr (AVX512_BUILT) {
    if (avx512_usable()) return is_valid_utf8_avx512;
  }
  return nullptr;
}

// The plain reference the fast path is compared with is in the tests
// (tests/support/utf8_reference.h): nothing shipped needs it.

}  // namespace tidy
