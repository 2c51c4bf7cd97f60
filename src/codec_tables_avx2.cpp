// Decoding by a single-byte codeset's table with AVX2, 32 bytes a step: each
// byte's UTF-8 looked up by byte shuffles over the table's 128 entries from
// 0x80, and the bytes that a character's length leaves out of its lane dropped
// by shuffles from a table of them. Target attributes rather than a file-wide
// flag, as in scan_avx2.cpp.
#include "codec_tables.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {
namespace {

#define TIDY_AVX2 __attribute__((target("avx2")))

// Byte k of the UTF-8 of the bytes from 0x80, as eight shuffles of 16 entries,
// each in both lanes, since a shuffle looks up within its own lane. Part j
// holds entries 16 j to 16 j + 15 exclusive-ored with those of part j - 1, so
// that the parts up to a byte's own add up to its entry (look_up_high);
// `upper` is part 4 as it stands, the first of the bytes from 0xC0.
struct HighRow {
  __m256i part[8];
  __m256i upper;
};

TIDY_AVX2 inline HighRow high_row(const std::uint8_t (&row)[256]) {
  HighRow r;
  __m128i before = _mm_setzero_si128();
  for (int j = 0; j < 8; ++j) {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 128 + 16 * j));
    r.part[j] = _mm256_broadcastsi128_si256(_mm_xor_si128(part, before));
    before = part;
  }
  r.upper = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 128 + 16 * 4)));
  return r;
}

// For each byte b of a step, b - 0x80 - 16 j for part j: its top bit is clear
// exactly for the parts up to b's own where b is from 0x80 (and for some
// where b is ASCII), and a shuffle gives 0 for an index with its top bit set.
struct HighIndex {
  __m256i of_part[8];
};

TIDY_AVX2 inline HighIndex high_index(__m256i x) {
  HighIndex h;
  for (int j = 0; j < 8; ++j) h.of_part[j] = _mm256_sub_epi8(x, _mm256_set1_epi8(char(0x80 + 16 * j)));
  return h;
}

// The entry of each byte from 0x80 (anything for an ASCII byte): the
// exclusive or of the parts up to its own, picked by its low four bits. From
// part 4, for a step whose bytes from 0x80 are all from 0xC0, as the letters
// of most Latin, Cyrillic and Greek codesets are: half the shuffles.
template <int FROM>
TIDY_AVX2 inline __m256i look_up_high(const HighRow& row, const HighIndex& h) {
  __m256i e = _mm256_shuffle_epi8(FROM == 0 ? row.part[0] : row.upper, h.of_part[FROM]);
  for (int j = FROM + 1; j < 8; ++j) e = _mm256_xor_si256(e, _mm256_shuffle_epi8(row.part[j], h.of_part[j]));
  return e;
}

// A shuffle that packs 16 bytes holding a few characters, each in a lane of
// the same width, to the characters' own bytes, by an index of their lengths;
// and how many bytes it keeps.
struct Packs {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t length[256];
};

// Eight characters of one or two bytes, a lane of two each: bit k of the
// index says that character k has two.
constexpr Packs pack_pairs() {
  Packs p{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      p.shuffle[m][n++] = std::uint8_t(2 * k);
      if ((m >> k & 1) != 0) p.shuffle[m][n++] = std::uint8_t(2 * k + 1);
    }
    p.length[m] = std::uint8_t(n);
    while (n < 16) p.shuffle[m][n++] = 0x80;
  }
  return p;
}

// Four characters of one to three bytes, a lane of four each: bit k of the
// index says that character k has two bytes or more, bit 4 + k that it has
// three (the indexes with the second and not the first never come).
constexpr Packs pack_quads() {
  Packs p{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned length = 1 + (m >> k & 1) + (m >> (4 + k) & 1);
      for (unsigned j = 0; j < length; ++j) p.shuffle[m][n++] = std::uint8_t(4 * k + j);
    }
    p.length[m] = std::uint8_t(n);
    while (n < 16) p.shuffle[m][n++] = 0x80;
  }
  return p;
}

constexpr Packs PAIRS = pack_pairs();
constexpr Packs QUADS = pack_quads();

// Writes the characters of `v` that the index `m` of `packs` describes at `o`,
// 16 bytes whatever their length, and moves `o` past them.
TIDY_AVX2 inline void put(const Packs& packs, __m128i v, unsigned m, char*& o) {
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(packs.shuffle[m]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, s));
  o += packs.length[m];
}

// Whether each byte of `v` is `bound` or more, as unsigned bytes.
TIDY_AVX2 inline __m256i at_least(__m256i v, char bound) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(bound)), v);
}

struct Rows {
  HighRow first, second, third;
};

// Decodes a step of 32 bytes that holds some from 0x80 (from 0xC0 only, with
// FROM 4) at `o`, moving it past their text; false, with nothing moved, when
// one of them has a first byte of 0 in the table. That is a byte the table
// leaves undefined, or one that stands for U+0000: the plain loop tells the two apart.
template <int FROM>
TIDY_AVX2 inline bool put_step(const Rows& rows, __m256i x, char*& o) {
  const __m256i zero = _mm256_setzero_si256();
  const HighIndex h = high_index(x);
  const __m256i high_first = look_up_high<FROM>(rows.first, h);
  const __m256i high = _mm256_cmpgt_epi8(zero, x);
  if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(high_first, zero), high)) != 0) return false;
  // Each character's first byte, which tells its length as it does in the
  // table's own entries.
  const __m256i lead = _mm256_blendv_epi8(x, high_first, x);
  const auto two = unsigned(_mm256_movemask_epi8(at_least(lead, char(0xC0))));
  const auto three = unsigned(_mm256_movemask_epi8(at_least(lead, char(0xE0))));
  const __m256i next = look_up_high<FROM>(rows.second, h);
  // (first, second) pairs: characters 0 to 7 and 16 to 23 in `low_pairs`, the
  // rest in `high_pairs`, since an unpack works within each lane.
  const __m256i low_pairs = _mm256_unpacklo_epi8(lead, next), high_pairs = _mm256_unpackhi_epi8(lead, next);
  if (three == 0) {
    put(PAIRS, _mm256_castsi256_si128(low_pairs), two & 0xFF, o);
    put(PAIRS, _mm256_castsi256_si128(high_pairs), two >> 8 & 0xFF, o);
    put(PAIRS, _mm256_extracti128_si256(low_pairs, 1), two >> 16 & 0xFF, o);
    put(PAIRS, _mm256_extracti128_si256(high_pairs, 1), two >> 24, o);
    return true;
  }
  // Characters of three bytes, rarer: a lane of four each. Only the steps
  // that hold one look up their third bytes.
  const __m256i last = look_up_high<FROM>(rows.third, h);
  const __m256i low_last = _mm256_unpacklo_epi8(last, zero), high_last = _mm256_unpackhi_epi8(last, zero);
  const __m256i quads[4] = {_mm256_unpacklo_epi16(low_pairs, low_last), _mm256_unpackhi_epi16(low_pairs, low_last),
                            _mm256_unpacklo_epi16(high_pairs, high_last), _mm256_unpackhi_epi16(high_pairs, high_last)};
  const auto lengths = [&](unsigned g) { return (two >> (4 * g) & 0xF) | (three >> (4 * g) & 0xF) << 4; };
  for (unsigned g = 0; g < 4; ++g) put(QUADS, _mm256_castsi256_si128(quads[g]), lengths(g), o);
  for (unsigned g = 0; g < 4; ++g) put(QUADS, _mm256_extracti128_si256(quads[g], 1), lengths(4 + g), o);
  return true;
}

}  // namespace

TIDY_AVX2 std::size_t decode_table_avx2(const ByteTable& table, std::string_view bytes, char*& out) {
  // ASCII is taken as it stands, and looked up nowhere.
  if (!table.ascii_as_is) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const Rows rows = {high_row(table.lanes[0]), high_row(table.lanes[1]), high_row(table.lanes[2])};
  char* o = out;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(x) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), x);
      o += 32;
      continue;
    }
    // Bytes 0x80 to 0xBF, below -64 as signed bytes.
    const bool below_c0 = _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), x)) != 0;
    if (!(below_c0 ? put_step<0>(rows, x, o) : put_step<4>(rows, x, o))) break;
  }
  out = o;
  return i;
}

}  // namespace tidy
