// The AVX2 scan kernel, 32 bytes a step. Target attributes rather than a
// file-wide -mavx2, so that no inline function from a header comes out as AVX2
// code the linker could pick for the portable path.
#include <immintrin.h>

#include <cstring>

#include "scan.h"

namespace tidy {
namespace {

#define TIDY_AVX2 __attribute__((target("avx2")))

// Whether each byte of `v` is in [lo, lo + span], as unsigned bytes.
TIDY_AVX2 inline __m256i in_range(__m256i v, char lo, char span) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(span)), t);
}

// The masks of one 32-byte step, and what its step hands on to the next.
struct StepMasks {
  std::uint32_t seps, apostrophes, special, spaces;
  // At each lead of a Greek or Cyrillic letter lowercased here, the new byte
  // that follows it, which has its high bit set; zero elsewhere.
  __m256i follows;
};

// `v` with each byte replaced by the one before it, `before` being the 32 bytes
// before `v`.
TIDY_AVX2 inline __m256i byte_before(__m256i v, __m256i before) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 15);
}

// `v` with each byte replaced by the one after it, `after` being the 32 bytes
// after `v`.
TIDY_AVX2 inline __m256i byte_after(__m256i v, __m256i after) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, after, 0x21), v, 1);
}

// Greek and Cyrillic letters, U+0380..U+047F, lead bytes CE..D1: how much each
// two-byte character with its lead in `v` (and its second byte at the same
// place in `next`) moves by when lowercased. A capital moves up by 0x20, 0x25,
// 0x26, 0x3F, 0x40 or 0x50 and may carry into the lead byte (U+03A3, CE A3,
// becomes U+03C3, CF 83), but its length stays. U+03CF..U+03FF and
// U+0460..U+047F, whose case follows no such rule, are not handled: their
// segments take the per-character path.
struct GreekCyrillic {
  __m256i lead_add;  // 1 where the lead byte grows, else 0
  __m256i follows;   // the byte after each handled lead, high bit set; else 0
};

TIDY_AVX2 inline GreekCyrillic greek_cyrillic(__m256i v, __m256i next) {
  const __m256i cls = _mm256_sub_epi8(v, _mm256_set1_epi8(char(0xCE)));  // CE, CF, D0, D1: 0..3
  const __m256i in_class = _mm256_cmpeq_epi8(_mm256_min_epu8(cls, _mm256_set1_epi8(3)), cls);
  // A continuation byte is 80..BF, below -64 as a signed byte.
  const __m256i continued = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), next);
  const __m256i low6 = _mm256_and_si256(next, _mm256_set1_epi8(0x3F));
  const __m256i below16 = _mm256_cmpgt_epi8(_mm256_set1_epi8(16), low6);
  const __m256i ce = _mm256_cmpeq_epi8(cls, _mm256_setzero_si256());
  const __m256i cf = _mm256_cmpeq_epi8(cls, _mm256_set1_epi8(1));
  const __m256i d0 = _mm256_cmpeq_epi8(cls, _mm256_set1_epi8(2));
  const __m256i d1 = _mm256_cmpeq_epi8(cls, _mm256_set1_epi8(3));
  // U+0380..U+038F by table: Ά +0x26; Έ Ή Ί +0x25; Ό +0x40; Ύ Ώ +0x3F.
  const __m256i tonos = _mm256_shuffle_epi8(
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0x26, 0, 0x25, 0x25, 0x25, 0, 0x40, 0, 0x3F, 0x3F, 0, 0, 0, 0, 0, 0,
                       0x26, 0, 0x25, 0x25, 0x25, 0, 0x40, 0, 0x3F, 0x3F),
      low6);
  // U+0391..U+03AB but the unassigned U+03A2: +0x20.
  const __m256i greek_capital = _mm256_andnot_si256(_mm256_cmpeq_epi8(low6, _mm256_set1_epi8(0x22)),
                                                    in_range(low6, 0x11, 0x2B - 0x11));
  const __m256i greek = _mm256_or_si256(_mm256_and_si256(below16, tonos),
                                        _mm256_and_si256(greek_capital, _mm256_set1_epi8(0x20)));
  // U+0400..U+040F: +0x50; U+0410..U+042F: +0x20.
  const __m256i cyrillic = _mm256_or_si256(_mm256_and_si256(below16, _mm256_set1_epi8(0x50)),
                                           _mm256_and_si256(in_range(low6, 0x10, 0x1F), _mm256_set1_epi8(0x20)));
  const __m256i move = _mm256_or_si256(_mm256_and_si256(ce, greek), _mm256_and_si256(d0, cyrillic));
  // Not handled: U+03CF..U+03FF and U+0460..U+047F.
  const __m256i left = _mm256_or_si256(_mm256_and_si256(cf, _mm256_cmpgt_epi8(low6, _mm256_set1_epi8(0x0E))),
                                       _mm256_and_si256(d1, _mm256_cmpgt_epi8(low6, _mm256_set1_epi8(0x1F))));
  const __m256i handled = _mm256_andnot_si256(left, _mm256_and_si256(in_class, continued));
  // The low six bits plus the move: what passes 0x3F carries into the lead.
  const __m256i sum = _mm256_add_epi8(low6, move);
  const __m256i carries = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(_mm256_and_si256(sum, _mm256_set1_epi8(char(0xC0))), _mm256_setzero_si256()), handled);
  const __m256i follows = _mm256_and_si256(
      handled, _mm256_or_si256(_mm256_and_si256(sum, _mm256_set1_epi8(0x3F)), _mm256_set1_epi8(char(0x80))));
  return {_mm256_and_si256(carries, _mm256_set1_epi8(1)), follows};
}

// Lowercases one 32-byte step and returns its masks; `previous` is the step
// before (zero at the start of the chunk) and `previous_follows` what it handed
// on, `next` the 32 bytes after (only its first byte counts). Without `GREEK`,
// for a block with no Greek or Cyrillic letter in it or handed on to it.
template <bool GREEK>
TIDY_AVX2 inline StepMasks step(__m256i v, __m256i previous, __m256i previous_follows, __m256i next, char* out) {
  const __m256i sep = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  const __m256i apostrophe = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''));
  const __m256i c3 = _mm256_set1_epi8(char(0xC3));
  const __m256i is_c3 = _mm256_cmpeq_epi8(v, c3);
  const __m256i after_c3 = _mm256_cmpeq_epi8(byte_before(v, previous), c3);
  const GreekCyrillic gc = GREEK ? greek_cyrillic(v, byte_after(v, next))
                                 : GreekCyrillic{_mm256_setzero_si256(), _mm256_setzero_si256()};
  // At each continuation byte of a handled letter, its new value.
  const __m256i followed = GREEK ? byte_before(gc.follows, previous_follows) : _mm256_setzero_si256();
  // Non-ASCII bytes other than those of C3 pairs and handled letters.
  const __m256i other_high = _mm256_andnot_si256(
      _mm256_or_si256(_mm256_or_si256(is_c3, after_c3), _mm256_or_si256(gc.follows, followed)), v);
  const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('A' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), v));
  // After C3, 80..9E but 97 are U+00C0..U+00DE but U+00D7: capitals.
  const __m256i latin_upper = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0x97))),
      _mm256_and_si256(after_c3, _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(char(0x9E))), v)));
  const __m256i add =
      _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(upper, latin_upper), _mm256_set1_epi8(0x20)), gc.lead_add);
  const __m256i lowered = _mm256_add_epi8(v, add);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(lowered, followed, followed));
  const __m256i space = _mm256_or_si256(in_range(v, 0x09, 0x0D - 0x09), in_range(v, 0x1C, 0x20 - 0x1C));
  return {std::uint32_t(_mm256_movemask_epi8(sep)), std::uint32_t(_mm256_movemask_epi8(apostrophe)),
          std::uint32_t(_mm256_movemask_epi8(other_high)), std::uint32_t(_mm256_movemask_epi8(space)), gc.follows};
}

}  // namespace

TIDY_AVX2 void scan_avx2(const char* text, std::size_t n, char* out, ScanMasks masks) {
  __m256i previous = _mm256_setzero_si256(), previous_follows = _mm256_setzero_si256();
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
    // The byte after the block, for a letter whose lead ends it.
    const __m256i after = _mm256_set1_epi8(at + 64 < n ? text[at + 64] : 'a');
    // Most text of Latin letters has no lead byte CE..D1 at all, and is spared
    // the work for them.
    const __m256i leads = _mm256_or_si256(in_range(v0, char(0xCE), 3), in_range(v1, char(0xCE), 3));
    const bool greek = (std::uint32_t(_mm256_movemask_epi8(leads)) |
                        (std::uint32_t(_mm256_movemask_epi8(previous_follows)) & 0x80000000u)) != 0;
    StepMasks m0, m1;
    if (greek) {
      m0 = step<true>(v0, previous, previous_follows, v1, dst);
      m1 = step<true>(v1, v0, m0.follows, after, dst + 32);
    } else {
      m0 = step<false>(v0, previous, previous_follows, v1, dst);
      m1 = step<false>(v1, v0, m0.follows, after, dst + 32);
    }
    previous = v1;
    previous_follows = m1.follows;
    if (len < 64) std::memcpy(out + at, lowered, len);
    masks.separators[block] = std::uint64_t(m1.seps) << 32 | m0.seps;
    masks.apostrophes[block] = std::uint64_t(m1.apostrophes) << 32 | m0.apostrophes;
    masks.special[block] = std::uint64_t(m1.special) << 32 | m0.special;
    masks.spaces[block] = std::uint64_t(m1.spaces) << 32 | m0.spaces;
  }
}

}  // namespace tidy
