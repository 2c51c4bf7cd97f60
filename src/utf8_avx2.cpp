// UTF-8 validation with AVX2, 32 bytes a step, by the tables of utf8_lookup.h.
// It only says whether the input is valid; the scalar validator finds the exact
// place.
#include <immintrin.h>

#include "utf8.h"
#include "utf8_lookup.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tidy {
namespace {

using namespace utf8_lookup;

#define TIDY_AVX2 __attribute__((target("avx2")))

// A 16-byte table of utf8_lookup.h in both 16-byte lanes.
TIDY_AVX2 __m256i table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The input shifted by `n` bytes towards higher positions, with the last bytes of
// the previous block shifted in.
template <int N>
TIDY_AVX2 __m256i prev(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

// Plain members without initialisers: a constructor would be compiled without
// AVX2. The whole file keeps to target attributes rather than a file-wide -mavx2,
// so that no inline function from a header comes out as AVX2 code that the
// linker could pick for the portable path.
struct Checker {
  __m256i error;
  __m256i previous;
  __m256i incomplete;

  TIDY_AVX2 void start() {
    error = _mm256_setzero_si256();
    previous = _mm256_setzero_si256();
    incomplete = _mm256_setzero_si256();
  }

  TIDY_AVX2 void check(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // All ASCII: only a sequence left open by the previous block is wrong.
      error = _mm256_or_si256(error, incomplete);
      previous = input;
      incomplete = _mm256_setzero_si256();
      return;
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = prev<1>(input, previous);
    const __m256i byte_1_high =
        _mm256_shuffle_epi8(table(BYTE_1_HIGH), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));
    const __m256i byte_1_low = _mm256_shuffle_epi8(table(BYTE_1_LOW), _mm256_and_si256(prev1, low_nibble));
    const __m256i byte_2_high =
        _mm256_shuffle_epi8(table(BYTE_2_HIGH), _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);

    // A continuation in third or fourth place is what TWO_CONTS flagged; it must
    // be there exactly when the byte two or three back opened a long sequence.
    const __m256i prev2 = prev<2>(input, previous);
    const __m256i prev3 = prev<3>(input, previous);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must_be_continuation =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must_be_continuation, special));

    // A block that ends inside a sequence leaves it for the next block to finish.
    incomplete = _mm256_subs_epu8(
        input, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1),
                                char(0xE0 - 1), char(0xC0 - 1)));
    previous = input;
  }
};

}  // namespace

TIDY_AVX2 bool validate_utf8_avx2(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  Checker checker;
  checker.start();
  for (; n >= 32; p += 32, n -= 32) {
    checker.check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  if (n > 0) {
    // The tail, padded with ASCII, which changes no verdict.
    alignas(32) char last[32];
    std::memset(last, 0x20, sizeof last);
    std::memcpy(last, p, n);
    checker.check(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
  }
  const __m256i error = _mm256_or_si256(checker.error, checker.incomplete);
  return _mm256_testz_si256(error, error) != 0;
}

}  // namespace tidy
