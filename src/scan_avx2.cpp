// The AVX2 scan kernel, 32 bytes a step. Target attributes rather than a
// file-wide -mavx2, so that no inline function from a header comes out as AVX2
// code the linker could pick for the portable path.
#include <immintrin.h>

#include <cstring>

#include "cpu.h"
#include "scan.h"

namespace tidy {
namespace {

#define TIDY_AVX2 __attribute__((target("avx2")))

// Whether each byte of `v` is in [lo, lo + span], as unsigned bytes.
TIDY_AVX2 inline __m256i in_range(__m256i v, char lo, char span) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(span)), t);
}

// The masks of one 32-byte step.
struct StepMasks {
  std::uint32_t seps, apostrophes, special, spaces;
};

// Lowercases one 32-byte step and returns its masks; `previous` is the step
// before (zero at the start of the chunk).
TIDY_AVX2 inline StepMasks step(__m256i v, __m256i previous, char* out) {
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
  const __m256i space = _mm256_or_si256(in_range(v, 0x09, 0x0D - 0x09), in_range(v, 0x1C, 0x20 - 0x1C));
  return {std::uint32_t(_mm256_movemask_epi8(sep)), std::uint32_t(_mm256_movemask_epi8(apostrophe)),
          std::uint32_t(_mm256_movemask_epi8(other_high)), std::uint32_t(_mm256_movemask_epi8(space))};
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
      // Bytes past the end read as 'a': no separator, apostrophe, space or special.
      std::memset(in, 'a', sizeof in);
      std::memcpy(in, src, len);
      src = in;
      dst = lowered;
    }
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
    const StepMasks m0 = step(v0, previous, dst), m1 = step(v1, v0, dst + 32);
    previous = v1;
    if (len < 64) std::memcpy(out + at, lowered, len);
    masks.separators[block] = std::uint64_t(m1.seps) << 32 | m0.seps;
    masks.apostrophes[block] = std::uint64_t(m1.apostrophes) << 32 | m0.apostrophes;
    masks.special[block] = std::uint64_t(m1.special) << 32 | m0.special;
    masks.spaces[block] = std::uint64_t(m1.spaces) << 32 | m0.spaces;
  }
}

bool scan_avx2_available() { return avx2_usable(); }

}  // namespace tidy
