// The portable scan kernel, eight bytes at a time in a machine word, byte i of
// the eight being bits 8i..8i+7 whatever the CPU's byte order.
#include "scan.h"

#include "byte_order.h"

namespace tidy {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// High bit of each byte of `x` that is zero; no carry crosses a byte, so every
// byte is exact.
constexpr std::uint64_t zero_bytes(std::uint64_t x) {
  return ~(((x & ~HIGHS) + ~HIGHS) | x) & HIGHS;
}

// The high bits of the eight bytes, gathered into the low eight bits.
constexpr std::uint64_t gather(std::uint64_t highs) { return (highs >> 7) * 0x0102040810204080u >> 56; }

// Eight bytes scanned: their lowered form, and their separators, apostrophes
// and special bytes as eight bits each.
struct Word8 {
  std::uint64_t lowered, sep, apostrophe, special, space;
};

// High bit of each byte of `w` in [lo, hi], for lo >= 1 and hi < 0x80: the
// ranges are tested on the low seven bits, where no carry crosses a byte, and
// bytes beyond ASCII are left out.
constexpr std::uint64_t in_range(std::uint64_t w, unsigned lo, unsigned hi) {
  const std::uint64_t low7 = w & ~HIGHS;
  return (low7 + ONES * (0x80 - lo)) & ~(low7 + ONES * (0x80 - hi - 1)) & ~w & HIGHS;
}

// Scans the eight bytes of `w`; `carry_c3` holds 0x80 when the byte before them
// was C3, and is updated for the next eight.
inline Word8 scan8(std::uint64_t w, std::uint64_t& carry_c3) {
  const std::uint64_t sep =
      zero_bytes(w ^ (ONES * ',')) | zero_bytes(w ^ (ONES * '\n')) | zero_bytes(w ^ (ONES * '\r'));
  const std::uint64_t apostrophe = zero_bytes(w ^ (ONES * '\''));
  const std::uint64_t high = w & HIGHS;
  const std::uint64_t c3 = zero_bytes(w ^ (ONES * 0xC3));
  // A byte that follows C3: C3 itself shifted one byte up, plus the carry.
  const std::uint64_t after_c3 = (c3 << 8) | carry_c3;
  carry_c3 = c3 >> 63 << 7;
  const std::uint64_t other_high = high & ~c3 & ~after_c3;
  const std::uint64_t low7 = w & ~HIGHS;
  const std::uint64_t upper = in_range(w, 'A', 'Z');
  const std::uint64_t space = in_range(w, 0x09, 0x0D) | in_range(w, 0x1C, 0x20);
  // U+00C0..U+00DE but U+00D7: the byte after C3 in 80..9E but 97, whose low
  // seven bits are below 0x1F, gains 0x20 as a capital does.
  const std::uint64_t latin_upper =
      after_c3 & high & ~(low7 + ONES * (0x80 - 0x1F)) & ~zero_bytes(w ^ (ONES * 0x97));
  return {w | (upper >> 2) | (latin_upper >> 2), gather(sep), gather(apostrophe), gather(other_high), gather(space)};
}

// Scans block `block` of text[0, n): a whole one when `WHOLE`, else the last,
// partial one, whose bytes past the end read as 'a': no separator, apostrophe,
// space or special byte.
template <bool WHOLE>
void scan_block(const char* text, std::size_t n, std::size_t block, char* out, ScanMasks masks,
                std::uint64_t& carry_c3) {
  std::uint64_t seps = 0, apostrophes = 0, special = 0, spaces = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    const std::size_t at = block * 64 + j * 8;
    std::uint64_t w = ONES * 'a';
    std::size_t len = 8;
    if constexpr (!WHOLE) {
      if (at >= n) break;
      len = n - at < 8 ? n - at : 8;
    }
    load_le64_partial(w, text + at, len);
    const Word8 r = scan8(w, carry_c3);
    store_le64_partial(out + at, r.lowered, len);
    seps |= r.sep << (8 * j);
    apostrophes |= r.apostrophe << (8 * j);
    special |= r.special << (8 * j);
    spaces |= r.space << (8 * j);
  }
  masks.separators[block] = seps;
  masks.apostrophes[block] = apostrophes;
  masks.special[block] = special;
  masks.spaces[block] = spaces;
}

}  // namespace

void scan_portable(const char* text, std::size_t n, char* out, ScanMasks masks) {
  std::uint64_t carry_c3 = 0;  // 0x80 when the byte before the current word was C3
  std::size_t block = 0;
  for (; block * 64 + 64 <= n; ++block) scan_block<true>(text, n, block, out, masks, carry_c3);
  if (block * 64 < n) scan_block<false>(text, n, block, out, masks, carry_c3);
}

}  // namespace tidy
