// UTF-8 validation with AVX-512, 64 bytes a step, by the tables of
// utf8_lookup.h, as utf8_avx2.cpp does on registers half as wide. It only says
// whether the input is valid; the scalar validator finds the exact place.
// Target attributes rather than a file-wide flag, as there.
#include <immintrin.h>

#include "utf8.h"
#include "utf8_lookup.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {
namespace {

using namespace utf8_lookup;

#define TIDY_AVX512 __attribute__((target("avx512f,avx512bw")))

// Full masks for the zero-masked forms of valignq and the lane broadcast: GCC 12
// takes the plain forms' undefined source for a value used uninitialized (GCC
// bug 105593), and under a full mask the two compile to the same instruction.
constexpr __mmask8 ALL = 0xFF;
constexpr __mmask16 ALL16 = 0xFFFF;

// A 16-byte table of utf8_lookup.h in each 16-byte lane.
TIDY_AVX512 __m512i table(const std::uint8_t (&t)[16]) {
  return _mm512_maskz_broadcast_i32x4(ALL16, _mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The input shifted by `N` bytes towards higher positions, with the last bytes
// of the previous block shifted in: valignq brings each lane the one below it.
template <int N>
TIDY_AVX512 __m512i prev(__m512i input, __m512i previous) {
  return _mm512_alignr_epi8(input, _mm512_maskz_alignr_epi64(ALL, input, previous, 6), 16 - N);
}

// At most these in the last three places: a lead there opens a sequence the
// next block must finish.
alignas(64) constexpr unsigned char LAST_MAX[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

// Plain members without initialisers, as in utf8_avx2.cpp: a constructor
// would be compiled without AVX-512.
struct Checker {
  __m512i error;
  __m512i previous;
  __m512i incomplete;

  TIDY_AVX512 void start() {
    error = _mm512_setzero_si512();
    previous = _mm512_setzero_si512();
    incomplete = _mm512_setzero_si512();
  }

  TIDY_AVX512 void check(__m512i input) {
    if (_mm512_movepi8_mask(input) == 0) {
      // All ASCII: only a sequence left open by the previous block is wrong.
      error = _mm512_or_si512(error, incomplete);
      previous = input;
      incomplete = _mm512_setzero_si512();
      return;
    }
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i prev1 = prev<1>(input, previous);
    const __m512i byte_1_high =
        _mm512_shuffle_epi8(table(BYTE_1_HIGH), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble));
    const __m512i byte_1_low = _mm512_shuffle_epi8(table(BYTE_1_LOW), _mm512_and_si512(prev1, low_nibble));
    const __m512i byte_2_high =
        _mm512_shuffle_epi8(table(BYTE_2_HIGH), _mm512_and_si512(_mm512_srli_epi16(input, 4), low_nibble));
    const __m512i special = _mm512_and_si512(_mm512_and_si512(byte_1_high, byte_1_low), byte_2_high);

    const __m512i prev2 = prev<2>(input, previous);
    const __m512i prev3 = prev<3>(input, previous);
    const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(char(0xE0 - 0x80)));
    const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(char(0xF0 - 0x80)));
    const __m512i must_be_continuation =
        _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(char(0x80)));
    error = _mm512_or_si512(error, _mm512_xor_si512(must_be_continuation, special));
    incomplete = _mm512_subs_epu8(input, _mm512_load_si512(LAST_MAX));
    previous = input;
  }
};

}  // namespace

TIDY_AVX512 bool validate_utf8_avx512(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  Checker checker;
  checker.start();
  for (; n >= 64; p += 64, n -= 64) checker.check(_mm512_loadu_si512(p));
  // The tail, padded with zero bytes, ASCII, which change no verdict; the
  // masked load touches no byte past the end.
  if (n > 0) checker.check(_mm512_maskz_loadu_epi8((__mmask64(1) << n) - 1, p));
  const __m512i error = _mm512_or_si512(checker.error, checker.incomplete);
  return _mm512_test_epi8_mask(error, error) == 0;
}

}  // namespace tidy
