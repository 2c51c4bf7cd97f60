// Strict UTF-8 validation: no overlong form, no surrogate, nothing above U+10FFFF,
// no truncated sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tidy {

// The first ill-formed sequence: where it starts and how many bytes belong to it
// (the maximal subpart, at least one byte).
struct Utf8Error {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The fast path: the vector check of chosen_kernels() where the CPU has one,
// then the portable path below.
std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes);

// The portable path: skips ASCII a machine word at a time.
std::optional<Utf8Error> find_invalid_utf8_portable(std::string_view bytes);

// A vector check's verdict: whether `bytes` are valid, without the place of
// an error.
using Utf8Check = bool (*)(std::string_view bytes);

// In x86-64 builds only, and run only where kernels.h chooses them.
bool validate_utf8_avx2(std::string_view bytes);
bool validate_utf8_avx512(std::string_view bytes);

// The plain reference the fast path is compared with is in the tests
// (tests/support/utf8_reference.h): nothing shipped needs it.

}  // namespace tidy
