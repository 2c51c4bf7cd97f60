// Decoding by a single-byte codeset's table with AVX-512, 64 bytes a step:
// each byte's UTF-8 and its length looked up by byte permutes, spread to two
// or four bytes a character and compressed to the characters' own bytes.
// Target attributes rather than a file-wide flag, as in utf8_avx512.cpp.
#include <immintrin.h>

#include "codec_tables.h"
#include "cpu.h"

#include <bit>
#include <cpuid.h>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {
namespace {

#define TIDY_VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

// A full mask for the zero-masked permute: GCC 12 takes the plain form's
// undefined source for a value used uninitialized (GCC bug 105593).
constexpr __mmask64 ALL = ~__mmask64(0);

// Byte i of the table row `row` for each byte of `x`: two permutes of 128
// entries each, chosen by the top bit.
TIDY_VBMI2 inline __m512i lookup(const std::uint8_t (&row)[256], __m512i x) {
  const auto* t = reinterpret_cast<const __m512i*>(row);
  const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(t), x, _mm512_loadu_si512(t + 1));
  const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(t + 2), x, _mm512_loadu_si512(t + 3));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Indexes that spread characters `from` on to `width` bytes each: byte
// width * j + k of the result is byte `from` + j of row k (of the two that a
// two-source permute takes, k < 2), or of row 0 for a k beyond them.
struct Spread {
  alignas(64) std::uint8_t pair[64];  // rows 0 and 1
  alignas(64) std::uint8_t third[64];  // row 2, alone
  alignas(64) std::uint8_t length[64];  // the length of the character
};

constexpr Spread spread(unsigned width, unsigned from) {
  Spread s{};
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned j = from + i / width, k = i % width;
    s.pair[i] = std::uint8_t(k == 1 ? 64 + j : j);
    s.third[i] = std::uint8_t(j);
    s.length[i] = std::uint8_t(j);
  }
  return s;
}

constexpr Spread TWO[2] = {spread(2, 0), spread(2, 32)};
constexpr Spread FOUR[4] = {spread(4, 0), spread(4, 16), spread(4, 32), spread(4, 48)};

// Byte k of each lane of `width` bytes: a byte is its character's when k is
// below the character's length.
struct Places {
  alignas(64) std::uint8_t place[64];
};

constexpr Places places(unsigned width) {
  Places p{};
  for (unsigned i = 0; i < 64; ++i) p.place[i] = std::uint8_t(i % width);
  return p;
}

constexpr Places PLACE_IN_TWO = places(2), PLACE_IN_FOUR = places(4);

TIDY_VBMI2 inline __m512i load(const std::uint8_t (&bytes)[64]) { return _mm512_load_si512(bytes); }

// Writes the characters that `s` spreads, compressed, at `out`; returns past them.
TIDY_VBMI2 inline char* put(const Spread& s, __m512i first, __m512i second, __m512i third, __m512i length,
                            const Places& places, bool with_third, char* out) {
  __m512i lanes = _mm512_permutex2var_epi8(first, load(s.pair), second);
  if (with_third) lanes = _mm512_mask_permutexvar_epi8(lanes, 0x4444444444444444u, load(s.third), third);
  const __mmask64 keep = _mm512_cmpgt_epu8_mask(_mm512_maskz_permutexvar_epi8(ALL, load(s.length), length), load(places.place));
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, lanes));
  return out + std::popcount(std::uint64_t(keep));
}

TIDY_VBMI2 std::size_t decode_blocks_avx512(const ByteTable& table, std::string_view bytes, char*& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  char* o = out;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(p + i);
    if (table.ascii_as_is && _mm512_movepi8_mask(x) == 0) {
      _mm512_storeu_si512(o, x);
      o += 64;
      continue;
    }
    const __m512i length = lookup(table.lanes[3], x);
    if (_mm512_testn_epi8_mask(length, length) != 0) break;
    const __m512i first = lookup(table.lanes[0], x);
    const __m512i second = lookup(table.lanes[1], x);
    if (_mm512_cmpgt_epu8_mask(length, _mm512_set1_epi8(2)) == 0) {
      for (const Spread& s : TWO) o = put(s, first, second, first, length, PLACE_IN_TWO, false, o);
    } else {
      const __m512i third = lookup(table.lanes[2], x);
      for (const Spread& s : FOUR) o = put(s, first, second, third, length, PLACE_IN_FOUR, true, o);
    }
  }
  out = o;
  return i;
}

}  // namespace

ByteTableKernel byte_table_avx512_kernel() {
  // AVX512F and BW with the system's register state (avx512_usable), and the
  // byte permutes and compresses of VBMI and VBMI2.
  if (!avx512_usable()) return nullptr;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(7, 0, a, b, c, d);
  if ((c & bit_AVX512VBMI) == 0 || (c & bit_AVX512VBMI2) == 0) return nullptr;
  return decode_blocks_avx512;
}

}  // namespace tidy
