// The AVX2 scan kernel, 32 bytes a step. Target attributes rather than a
// file-wide -mavx2, so that no inline function from a header comes out as AVX2
// code the linker could pick for the portable path.
#include <immintrin.h>

#include <cstring>

#include "scan.h"

namespace tidy {
namespace {

#define TIDY_AVX2 __attribute__((target("avx2")))

// Lowercases one 32-byte step and returns its separator, apostrophe and special
// masks;
// `previous` is the step before (zero at the start of the chunk).
TIDY_AVX2 inline void step(__m256i v, __m256i previous, char* out, std::uint32_t& seps,
                           std::uint32_t& apostrophes, std::uint32_t& special) {
  const __m256i sep = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  const __m256i apostrophe = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''));
  const __m256i c3 = _mm256_set1_epi8(char(0xC3));
  const __m256i is_c3 = _mm256_cmpeq_epi8(v, c3);
  const __m256i prev1 = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 15);
  const __m256i after_c3 = _mm256_cmpeq_epi8(prev1, c3);
  // Non-ASCII bytes other than C3 and the byte after it.
  const __m256i other_high = _mm256_andnot_si256(_mm256_or_si256(is_c3, after_c3), v);
  const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('A' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), v));
  // After C3, 80..9E but 97 are U+00C0..U+00DE but U+00D7: capitals.
  const __m256i latin_upper = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0x97))),
      _mm256_and_si256(after_c3, _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(char(0x9E))), v)));
  const __m256i add = _mm256_and_si256(_mm256_or_si256(upper, latin_upper), _mm256_set1_epi8(0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(v, add));
  seps = std::uint32_t(_mm256_movemask_epi8(sep));
  apostrophes = std::uint32_t(_mm256_movemask_epi8(apostrophe));
  special = std::uint32_t(_mm256_movemask_epi8(other_high));
}

}  // namespace

TIDY_AVX2 void scan_avx2(const char* text, std::size_t n, char* out, ScanMasks masks) {
  __m256i previous = _mm256_setzero_si256();
  for (std::size_t block = 0; block * 64 < n; ++block) {
    const std::size_t at = block * 64;
    alignas(32) char in[64];
    alignas(32) char lowered[64];
    const char* src = text + at;
    char* dst = out + at;
    const std::size_t len = n - at < 64 ? n - at : 64;
    if (len < 64) {
      // Bytes past the end read as 'a': no separator, apostrophe or special.
      std::memset(in, 'a', sizeof in);
      std::memcpy(in, src, len);
      src = in;
      dst = lowered;
    }
    std::uint32_t s0, s1, a0, a1, x0, x1;
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
    step(v0, previous, dst, s0, a0, x0);
    step(v1, v0, dst + 32, s1, a1, x1);
    previous = v1;
    if (len < 64) std::memcpy(out + at, lowered, len);
    masks.separators[block] = std::uint64_t(s1) << 32 | s0;
    masks.apostrophes[block] = std::uint64_t(a1) << 32 | a0;
    masks.special[block] = std::uint64_t(x1) << 32 | x0;
  }
}

bool scan_avx2_available() {
#ifdef TIDY_WORDS_PORTABLE_ONLY
  return false;
#else
  return __builtin_cpu_supports("avx2") != 0;
#endif
}

}  // namespace tidy
