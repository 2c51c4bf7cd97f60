// The scan kernels of word collection. A kernel walks a chunk of text 64 bytes a
// block and, for each block, marks the separators, the apostrophes, the ASCII
// whitespace and the bytes that need the per-character path, and writes the
// chunk lowercased wherever lowercasing keeps the length and the kernel knows
// how: the portable one ASCII letters and U+00C0..U+00DE, the AVX2 and AVX-512
// ones most Greek and Cyrillic capitals too. Kernels agree on every mask but the
// special bytes, and on every byte that neither marks special; a kernel may
// lowercase more than the portable one (and so mark fewer bytes special), but
// a character only the portable one marks must come out as its lowercase form.
// Tests compare every kernel with the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidy {

struct ScanMasks {
  // Bit i of word k stands for byte 64 k + i of the chunk.
  std::uint64_t* separators;  // ',', CR, LF
  std::uint64_t* apostrophes;
  std::uint64_t* special;  // non-ASCII other than U+00C0..U+00FF and what the kernel lowercases
  std::uint64_t* spaces;   // ASCII whitespace: U+0009..U+000D, U+001C..U+0020
};

// Scans text[0, n): `out` receives n lowercased bytes (the content of special
// bytes is unspecified), `masks` ceil(n / 64) words each, with no bit set past
// n (collection counts segments and line ends by them). Text before `text` is
// never read: the chunk starts just after a separator or at the start of the
// text, so no character is cut at its start.
using ScanKernel = void (*)(const char* text, std::size_t n, char* out, ScanMasks masks);

// How many bits of a mask word are set, in a dozen plain operations: built for
// the baseline x86-64, without its population count, std::popcount is a call
// into the compiler's library, made for every 64 bytes of text.
constexpr unsigned marked(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555u;
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return unsigned((mask * 0x0101010101010101u) >> 56);
}

void scan_portable(const char* text, std::size_t n, char* out, ScanMasks masks);
// In x86-64 builds only, and run only where kernels.h chooses them.
void scan_avx2(const char* text, std::size_t n, char* out, ScanMasks masks);
void scan_avx512(const char* text, std::size_t n, char* out, ScanMasks masks);

}  // namespace tidy
