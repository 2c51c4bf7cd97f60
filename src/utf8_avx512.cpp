// UTF-8 validation with AVX-512, 64 bytes a step: the lookup method of
// utf8_avx2.cpp (see its comments for the error classes) on registers twice as
// wide. It only says whether the input is valid; the scalar validator finds the
// exact place. Target attributes rather than a file-wide flag, as there.
#include <immintrin.h>

#include "utf8.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {
namespace {

#define TIDY_AVX512 __attribute__((target("avx512f,avx512bw")))

// Full masks for the zero-masked forms of valignq and the lane broadcast: GCC 12
// takes the plain forms' undefined source for a value used uninitialized (GCC
// bug 105593), and under a full mask the two compile to the same instruction.
constexpr __mmask8 ALL = 0xFF;
constexpr __mmask16 ALL16 = 0xFFFF;

constexpr std::uint8_t TOO_SHORT = 1 << 0;
constexpr std::uint8_t TOO_LONG = 1 << 1;
constexpr std::uint8_t OVERLONG_3 = 1 << 2;
constexpr std::uint8_t TOO_LARGE = 1 << 3;
constexpr std::uint8_t SURROGATE = 1 << 4;
constexpr std::uint8_t OVERLONG_2 = 1 << 5;
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr std::uint8_t OVERLONG_4 = 1 << 6;
constexpr std::uint8_t TWO_CONTS = 1 << 7;
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// A 16-entry table in each 16-byte lane, for _mm512_shuffle_epi8.
TIDY_AVX512 __m512i table(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3,
                          std::uint8_t a4, std::uint8_t a5, std::uint8_t a6, std::uint8_t a7,
                          std::uint8_t a8, std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
                          std::uint8_t a12, std::uint8_t a13, std::uint8_t a14, std::uint8_t a15) {
  return _mm512_maskz_broadcast_i32x4(ALL16, _mm_setr_epi8(char(a0), char(a1), char(a2), char(a3), char(a4), char(a5),
                                              char(a6), char(a7), char(a8), char(a9), char(a10), char(a11),
                                              char(a12), char(a13), char(a14), char(a15)));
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
    const __m512i byte_1_high = _mm512_shuffle_epi8(
        table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
              TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
              TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
        _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble));
    const __m512i byte_1_low = _mm512_shuffle_epi8(
        table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
              CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000),
        _mm512_and_si512(prev1, low_nibble));
    const __m512i byte_2_high = _mm512_shuffle_epi8(
        table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT,
              TOO_SHORT, TOO_SHORT),
        _mm512_and_si512(_mm512_srli_epi16(input, 4), low_nibble));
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

TIDY_AVX512 bool is_valid_utf8_avx512(std::string_view bytes) {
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
