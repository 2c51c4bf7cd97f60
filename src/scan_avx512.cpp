// The AVX-512 scan kernel, a 64-byte block in one register, its masks straight
// from the compares. It lowercases what the AVX2 kernel does (see greek_cyrillic
// in scan_avx2.cpp, whose rules this follows), and needs AVX512F and AVX512BW
// only. Target attributes rather than a file-wide flag, as in scan_avx2.cpp.
#include <immintrin.h>

#include "scan.h"

namespace tidy {
namespace {

#define TIDY_AVX512 __attribute__((target("avx512f,avx512bw")))

// Full masks for the zero-masked forms of valignq and the lane broadcast: GCC 12
// takes the plain forms' undefined source for a value used uninitialized (GCC
// bug 105593), and under a full mask the two compile to the same instruction.
constexpr __mmask8 ALL = 0xFF;
constexpr __mmask16 ALL16 = 0xFFFF;

using Mask = __mmask64;

// Whether each byte of `v` is in [lo, lo + span], as unsigned bytes.
TIDY_AVX512 inline Mask in_range(__m512i v, char lo, char span) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(lo)), _mm512_set1_epi8(span));
}

// `v` with each byte replaced by the one before it, `before` being the 64 bytes
// before `v`: the byte shifts within 16-byte lanes, so each lane takes its
// first byte from the last of the lane below (valignq moves whole lanes).
TIDY_AVX512 inline __m512i byte_before(__m512i v, __m512i before) {
  return _mm512_alignr_epi8(v, _mm512_maskz_alignr_epi64(ALL, v, before, 6), 15);
}

// `v` with each byte replaced by the one after it, `after` being the 64 bytes
// after `v`.
TIDY_AVX512 inline __m512i byte_after(__m512i v, __m512i after) {
  return _mm512_alignr_epi8(_mm512_maskz_alignr_epi64(ALL, after, v, 2), v, 1);
}

// Greek and Cyrillic capitals, at their lead bytes: `v` the block, `next` each
// byte's successor. The rules and the letters left out are those of
// greek_cyrillic in scan_avx2.cpp.
struct GreekCyrillic {
  Mask handled;     // leads of the letters lowercased here
  Mask lead_grows;  // those whose lead byte gains one
  __m512i follows;  // at each handled lead, the new byte after it
};

TIDY_AVX512 inline GreekCyrillic greek_cyrillic(__m512i v, __m512i next, Mask in_class) {
  const Mask continued = _mm512_cmplt_epi8_mask(next, _mm512_set1_epi8(-64));
  const __m512i low6 = _mm512_and_si512(next, _mm512_set1_epi8(0x3F));
  const Mask below16 = _mm512_cmplt_epu8_mask(low6, _mm512_set1_epi8(16));
  const Mask ce = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xCE)));
  const Mask cf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xCF)));
  const Mask d0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xD0)));
  const Mask d1 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xD1)));
  // U+0380..U+038F by table: Ά +0x26; Έ Ή Ί +0x25; Ό +0x40; Ύ Ώ +0x3F.
  const __m512i tonos = _mm512_shuffle_epi8(
      _mm512_maskz_broadcast_i32x4(
          ALL16, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0x26, 0, 0x25, 0x25, 0x25, 0, 0x40, 0, 0x3F, 0x3F)),
      low6);
  // U+0391..U+03AB but the unassigned U+03A2, and U+0410..U+042F: +0x20.
  const Mask greek_capital =
      in_range(low6, 0x11, 0x2B - 0x11) & ~_mm512_cmpeq_epi8_mask(low6, _mm512_set1_epi8(0x22));
  const Mask cyrillic_capital = in_range(low6, 0x10, 0x2F - 0x10);
  __m512i move = _mm512_maskz_mov_epi8(ce & below16, tonos);
  move = _mm512_mask_mov_epi8(move, (ce & greek_capital) | (d0 & cyrillic_capital), _mm512_set1_epi8(0x20));
  // U+0400..U+040F: +0x50.
  move = _mm512_mask_mov_epi8(move, d0 & below16, _mm512_set1_epi8(0x50));
  // Not handled: U+03CF..U+03FF and U+0460..U+047F.
  const Mask left = (cf & _mm512_cmpgt_epi8_mask(low6, _mm512_set1_epi8(0x0E))) |
                    (d1 & _mm512_cmpgt_epi8_mask(low6, _mm512_set1_epi8(0x1F)));
  const Mask handled = in_class & continued & ~left;
  // The low six bits plus the move: what passes 0x3F carries into the lead.
  const __m512i sum = _mm512_add_epi8(low6, move);
  const Mask grows = handled & _mm512_test_epi8_mask(sum, _mm512_set1_epi8(char(0xC0)));
  const __m512i follows = _mm512_maskz_mov_epi8(
      handled, _mm512_or_si512(_mm512_and_si512(sum, _mm512_set1_epi8(0x3F)), _mm512_set1_epi8(char(0x80))));
  return {handled, grows, follows};
}

}  // namespace

TIDY_AVX512 void scan_avx512(const char* text, std::size_t n, char* out, ScanMasks masks) {
  // What each block hands on to the next: whether its last byte is C3, whether
  // it is a handled lead, and the new byte that lead's continuation gets.
  Mask previous_c3 = 0, previous_handled = 0;
  __m512i previous_follows = _mm512_setzero_si512();
  const __m512i filler = _mm512_set1_epi8('a');
  for (std::size_t block = 0; block * 64 < n; ++block) {
    const std::size_t at = block * 64;
    const std::size_t len = n - at < 64 ? n - at : 64;
    // Bytes past the end read as 'a': no separator, apostrophe, space or
    // special byte. A masked load touches none of them.
    const Mask present = len == 64 ? ~Mask(0) : (Mask(1) << len) - 1;
    const __m512i v =
        len == 64 ? _mm512_loadu_si512(text + at) : _mm512_mask_loadu_epi8(filler, present, text + at);
    const Mask seps = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
                      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    const Mask apostrophes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''));
    const Mask high = _mm512_movepi8_mask(v);
    const Mask c3 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xC3)));
    const Mask after_c3 = c3 << 1 | previous_c3 >> 63;
    const Mask upper = in_range(v, 'A', 'Z' - 'A');
    // After C3, 80..9E but 97 are U+00C0..U+00DE but U+00D7: capitals.
    const Mask latin_upper = after_c3 & _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(char(0x9E))) &
                             ~_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0x97)));
    __m512i lowered = _mm512_mask_add_epi8(v, upper | latin_upper, v, _mm512_set1_epi8(0x20));
    Mask taken = c3 | after_c3;
    // Most text of Latin letters has no lead byte CE..D1 at all, and is spared
    // the work for them.
    const Mask in_class = in_range(v, char(0xCE), 3);
    Mask handled = 0;
    __m512i follows = _mm512_setzero_si512();
    if ((in_class | previous_handled >> 63) != 0) {
      // The byte after the block, for a letter whose lead ends it.
      const __m512i after = _mm512_set1_epi8(at + 64 < n ? text[at + 64] : 'a');
      const GreekCyrillic gc = greek_cyrillic(v, byte_after(v, after), in_class);
      handled = gc.handled;
      follows = gc.follows;
      const Mask followed = handled << 1 | previous_handled >> 63;
      lowered = _mm512_mask_add_epi8(lowered, gc.lead_grows, lowered, _mm512_set1_epi8(1));
      lowered = _mm512_mask_mov_epi8(lowered, followed, byte_before(follows, previous_follows));
      taken |= handled | followed;
    }
    if (len == 64) {
      _mm512_storeu_si512(out + at, lowered);
    } else {
      _mm512_mask_storeu_epi8(out + at, present, lowered);
    }
    masks.separators[block] = seps;
    masks.apostrophes[block] = apostrophes;
    masks.special[block] = high & ~taken;
    masks.spaces[block] = in_range(v, 0x09, 0x0D - 0x09) | in_range(v, 0x1C, 0x20 - 0x1C);
    previous_c3 = c3;
    previous_handled = handled;
    previous_follows = follows;
  }
}

}  // namespace tidy
