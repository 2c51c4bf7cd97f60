// Decoding by the codeset tables with AVX-512, 64 bytes a step: a single-byte
// codeset's by byte permutes, a multibyte one's by gathers, each character's
// UTF-8 put in a lane of its own and compressed to the characters' own bytes.
// Target attributes rather than a file-wide flag, as in utf8_avx512.cpp.
#include <immintrin.h>

#include "codec_tables.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {
namespace {

#define TIDY_VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2")))

// A full mask for the zero-masked permutes, extracts and widenings: GCC 12
// takes the plain forms' undefined source for a value used uninitialized (GCC
// bug 105593).
constexpr __mmask64 ALL = ~__mmask64(0);

// Byte i of the table row `row` for each byte of `x`: two permutes of 128
// entries each, chosen by the top bit.
TIDY_VBMI2 inline __m512i lookup(const std::uint8_t* row, __m512i x) {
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
  const __m512i lengths = _mm512_maskz_permutexvar_epi8(ALL, load(s.length), length);
  const __mmask64 keep = _mm512_cmpgt_epu8_mask(lengths, load(places.place));
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, lanes));
  return out + std::popcount(std::uint64_t(keep));
}

}  // namespace

TIDY_VBMI2 std::size_t decode_table_avx512(const ByteTable& table, std::string_view bytes, char*& out) {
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

namespace {

// The 16 lanes from lane 16 G of `bytes`, each widened to 32 bits.
template <int G>
TIDY_VBMI2 inline __m512i widen(__m512i bytes) {
  return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xFF, bytes, G));
}

// Each byte's own place: 0 to 63.
constexpr Places IOTA = places(64);

// Of each run of set bits, the first and every other one after it. Adding a
// run's first bit carries through the run, flipping its bits, which tells the
// runs that start at an even place from those at an odd one.
inline std::uint64_t every_other(std::uint64_t runs) {
  constexpr std::uint64_t EVEN = 0x5555555555555555u;
  const std::uint64_t run_starts = runs & ~(runs << 1);
  const std::uint64_t even_runs = ((runs + (run_starts & EVEN)) ^ runs) & runs;
  return (even_runs & EVEN) | (runs & ~even_runs & ~EVEN);
}

// Where the characters of a step of 64 bytes start, from its first byte on,
// where every byte from 0x80 that starts one is a lead byte: a pair, or with
// a digit next GB18030's four bytes (lead, digit, lead, digit). A high byte
// after a low one starts a character, since a low byte is a character or
// ends one; within a run of high bytes every other does. Of a four-byte
// sequence the third byte, a run of its own, does not, and where four-byte
// sequences follow one another, their starts two bytes apart, every other
// one taken so is such a third byte. `fours` gets the four-byte ones.
TIDY_VBMI2 inline std::uint64_t character_starts(std::uint64_t high, std::uint64_t digits, std::uint64_t& fours) {
  constexpr std::uint64_t EVEN = 0x5555555555555555u;
  const std::uint64_t high_starts = every_other(high);
  const std::uint64_t two_apart = high_starts & (digits >> 1);
  // Runs two bytes apart, as runs of adjacent bits: the even places and the odd ones apart.
  fours = _pdep_u64(every_other(_pext_u64(two_apart, EVEN)), EVEN) |
          _pdep_u64(every_other(_pext_u64(two_apart, ~EVEN)), ~EVEN);
  return (high_starts & ~(fours << 2)) | (~high & ~(high_starts << 1));
}

// The UTF-8 of the characters from 0x80 of a step, 16 a register, each
// looked up by its bytes (`high`, `next`, `third`, `fourth`, a lane each, and
// the lead's `row`); false when one of them is not in the table.
template <int Q>
TIDY_VBMI2 inline bool look_up_group(const MultiByteTable& table, __m512i lead, __m512i next, __m512i third,
                                     __m512i fourth, __m512i row, std::uint64_t four_lanes, unsigned count,
                                     __m512i (&found)[5]) {
  if (16 * unsigned(Q) >= count) return true;
  const auto in_group = __mmask16(count - 16 * unsigned(Q) >= 16 ? 0xFFFF : (1u << (count - 16 * Q)) - 1);
  const auto group_four = __mmask16(__mmask16(four_lanes >> (16 * Q)) & in_group);
  const __m512i c0 = widen<Q>(lead), c1 = widen<Q>(next);
  const __m512i pair =
      _mm512_add_epi32(_mm512_add_epi32(_mm512_maskz_slli_epi32(0xFFFF, widen<Q>(row), 8), c1), _mm512_set1_epi32(256));
  __m512i e = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), __mmask16(in_group & ~group_four), pair,
                                          table.entries.data(), 4);
  if (group_four != 0) {
    const __m512i ten = _mm512_set1_epi32(10);
    __m512i k = _mm512_sub_epi32(c0, _mm512_set1_epi32(0x81));
    k = _mm512_add_epi32(_mm512_mullo_epi32(k, ten), _mm512_sub_epi32(c1, _mm512_set1_epi32('0')));
    k = _mm512_add_epi32(_mm512_mullo_epi32(k, _mm512_set1_epi32(126)),
                         _mm512_sub_epi32(widen<Q>(third), _mm512_set1_epi32(0x81)));
    k = _mm512_add_epi32(_mm512_mullo_epi32(k, ten), _mm512_sub_epi32(widen<Q>(fourth), _mm512_set1_epi32('0')));
    if ((_mm512_cmpge_epu32_mask(k, _mm512_set1_epi32(int(table.four.size()))) & group_four) != 0) return false;
    e = _mm512_mask_i32gather_epi32(e, group_four, k, table.four.data(), 4);
  }
  // A pair that is no character or starts a longer one, or four bytes the
  // table leaves to the converter: the plain loop takes the step.
  if ((_mm512_cmple_epu32_mask(e, _mm512_set1_epi32(1)) & in_group) != 0) return false;
  found[Q] = e;
  return true;
}

alignas(64) constexpr std::int32_t IOTA32[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Writes the UTF-8 of the step's characters from lane 16 G (`ascii` holds
// their first bytes, `high_lanes` says which are not ASCII, whose UTF-8 is
// `found` in order) at `w`, moving it past them.
template <int G>
TIDY_VBMI2 inline void put_group(__m512i ascii, std::uint64_t high_lanes, unsigned count, const __m512i (&found)[5],
                                 char*& w) {
  if (16 * unsigned(G) >= count) return;
  const auto before = unsigned(std::popcount(high_lanes & ((std::uint64_t(1) << (16 * G)) - 1)));
  const __m512i from = _mm512_add_epi32(_mm512_load_si512(IOTA32), _mm512_set1_epi32(int(before % 16)));
  const __m512i ours = _mm512_permutex2var_epi32(found[before / 16], from, found[before / 16 + 1]);
  const __m512i e = _mm512_mask_expand_epi32(widen<G>(ascii), __mmask16(high_lanes >> (16 * G)), ours);
  const __m512i first = _mm512_and_si512(e, _mm512_set1_epi32(0xFF));
  const __m512i one = _mm512_set1_epi32(1);
  __m512i length = one;
  length = _mm512_mask_add_epi32(length, _mm512_cmpge_epu32_mask(first, _mm512_set1_epi32(0xC0)), length, one);
  length = _mm512_mask_add_epi32(length, _mm512_cmpge_epu32_mask(first, _mm512_set1_epi32(0xE0)), length, one);
  length = _mm512_mask_add_epi32(length, _mm512_cmpge_epu32_mask(first, _mm512_set1_epi32(0xF0)), length, one);
  const unsigned in_group = std::min(16u, count - 16 * unsigned(G));
  const std::uint64_t group_bytes = in_group == 16 ? ~std::uint64_t(0) : (std::uint64_t(1) << (4 * in_group)) - 1;
  const __mmask64 keep = _mm512_cmpgt_epu8_mask(_mm512_mullo_epi32(length, _mm512_set1_epi32(0x01010101)),
                                                load(PLACE_IN_FOUR.place)) &
                         group_bytes;
  _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, e));
  w += std::popcount(std::uint64_t(keep));
}

}  // namespace

TIDY_VBMI2 std::size_t decode_multibyte_avx512(const MultiByteTable& table, std::string_view bytes, char*& out) {
  if (!table.ascii_as_is) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const __m512i iota = load(IOTA.place);
  const __m512i one = _mm512_set1_epi8(1);
  // Characters that start in the first 60 bytes of a step are taken: the
  // longest, of four, still ends within it.
  constexpr std::uint64_t TAKEN = (std::uint64_t(1) << 60) - 1;
  char* o = out;
  std::size_t i = 0;
  while (i + 64 <= n) {
    const __m512i x = _mm512_loadu_si512(p + i);
    const std::uint64_t high = _mm512_movepi8_mask(x);
    if (high == 0) {
      _mm512_storeu_si512(o, x);
      o += 64;
      i += 64;
      continue;
    }
    const std::uint64_t digits =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    std::uint64_t fours = 0;
    const std::uint64_t starts = character_starts(high, digits, fours);
    const std::uint64_t taken = starts & TAKEN;
    const std::uint64_t high_taken = taken & high;
    const auto count = unsigned(std::popcount(taken));
    const auto high_count = unsigned(std::popcount(high_taken));
    // The bytes of the characters from 0x80, a lane each, in order.
    const __m512i at = _mm512_maskz_compress_epi8(high_taken, iota);
    const __m512i lead = _mm512_maskz_permutexvar_epi8(ALL, at, x);
    const __m512i next = _mm512_maskz_permutexvar_epi8(ALL, _mm512_add_epi8(at, one), x);
    const std::uint64_t lanes = (std::uint64_t(1) << high_count) - 1;
    const std::uint64_t four_lanes = _pext_u64(fours, high_taken);
    const __m512i kind = lookup(reinterpret_cast<const std::uint8_t*>(table.kind), lead);
    if ((_mm512_cmpneq_epi8_mask(kind, _mm512_set1_epi8(MultiByteTable::lead)) & lanes) != 0) break;
    const __m512i row = lookup(table.row, lead);
    __m512i third = next, fourth = next;
    if (four_lanes != 0) {
      third = _mm512_maskz_permutexvar_epi8(ALL, _mm512_add_epi8(at, _mm512_set1_epi8(2)), x);
      fourth = _mm512_maskz_permutexvar_epi8(ALL, _mm512_add_epi8(at, _mm512_set1_epi8(3)), x);
      const std::uint64_t formed =
          _mm512_cmplt_epu8_mask(_mm512_sub_epi8(third, _mm512_set1_epi8(char(0x81))), _mm512_set1_epi8(0x7E)) &
          _mm512_cmplt_epu8_mask(_mm512_sub_epi8(fourth, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
      if ((four_lanes & ~formed) != 0) break;
    }
    __m512i found[5] = {};
    if (!(look_up_group<0>(table, lead, next, third, fourth, row, four_lanes, high_count, found) &&
          look_up_group<1>(table, lead, next, third, fourth, row, four_lanes, high_count, found) &&
          look_up_group<2>(table, lead, next, third, fourth, row, four_lanes, high_count, found) &&
          look_up_group<3>(table, lead, next, third, fourth, row, four_lanes, high_count, found))) {
      break;
    }
    // Every character's first byte, a lane each; ASCII is its own UTF-8.
    const __m512i ascii = _mm512_maskz_permutexvar_epi8(ALL, _mm512_maskz_compress_epi8(taken, iota), x);
    const std::uint64_t high_lanes = _pext_u64(high, taken);
    put_group<0>(ascii, high_lanes, count, found, o);
    put_group<1>(ascii, high_lanes, count, found, o);
    put_group<2>(ascii, high_lanes, count, found, o);
    put_group<3>(ascii, high_lanes, count, found, o);
    i += std::size_t(std::countr_zero(starts & ~TAKEN));
  }
  out = o;
  return i;
}

}  // namespace tidy
