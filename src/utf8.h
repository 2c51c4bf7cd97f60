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

// The fast path: a vector check where the CPU has one (chosen at run time), then
// the portable path below.
std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes);

// The portable path: skips ASCII a machine word at a time.
std::optional<Utf8Error> find_invalid_utf8_scalar(std::string_view bytes);

// Whether the AVX2 check can run here, and its verdict (valid or not).
bool utf8_avx2_available();
bool is_valid_utf8_avx2(std::string_view bytes);

// Plain reference, byte by byte after the table of well-formed sequences.
std::optional<Utf8Error> find_invalid_utf8_reference(std::string_view bytes);

}  // namespace tidy
