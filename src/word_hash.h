// The hash and the comparison of words that the word set and the merge share:
// a word's bytes read as little-endian integers, sixteen at a time where the
// bytes past a short word may be read and masked off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace tidy {

// Words are loaded little-endian, so that the masks of SHORT_MASKS below keep
// their first bytes on every CPU.
inline std::uint64_t load8(const char* p) { return load_le64(p); }

// The `r` bytes at `p`, 1 <= r <= 8, zero-extended, reading nothing past them:
// fixed-size loads only, since a copy of variable size is a call.
inline std::uint64_t load_tail(const char* p, std::size_t r) {
  if (r >= 4) {
    const std::uint32_t lo = load_le32(p), hi = load_le32(p + r - 4);
    return lo | std::uint64_t(hi) << (8 * (r - 4));
  }
  const auto byte = [p](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i); };
  return byte(0) | byte(r / 2) | byte(r - 1);
}

// Masks of the first and the second eight bytes of a word of `n` <= 16 bytes,
// looked up rather than computed, so that no branch depends on a word's length.
struct ShortMasks {
  std::uint64_t first, second;
};

struct ShortMaskTable {
  ShortMasks of[17];
};

constexpr ShortMaskTable short_mask_table() {
  ShortMaskTable t{};
  for (std::size_t n = 0; n <= 16; ++n) {
    std::uint64_t first = 0, second = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < 8) {
        first |= std::uint64_t(0xFF) << (8 * i);
      } else {
        second |= std::uint64_t(0xFF) << (8 * (i - 8));
      }
    }
    t.of[n] = {first, second};
  }
  return t;
}

inline constexpr ShortMaskTable SHORT_MASKS = short_mask_table();

// The 128-bit product of a and b folded to 64 bits (low half XOR high half),
// from four 32-bit products: the reference for fold_product, and its form
// where the compiler has no 128-bit integer (32-bit CPUs), so that every build
// hashes alike.
inline std::uint64_t fold_product_by_halves(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  const std::uint64_t lo = (p00 & 0xFFFFFFFFu) | mid << 32;
  const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return lo ^ hi;
}

// The same in one multiply: every bit of either factor reaches the middle of
// the product, so one multiply mixes all of a word's first sixteen bytes.
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
  __extension__ using Wide = unsigned __int128;
  const Wide p = static_cast<Wide>(a) * b;
  return std::uint64_t(p) ^ std::uint64_t(p >> 64);
#else
  return fold_product_by_halves(a, b);
#endif
}

// A fast hash of a word's bytes, different for each `seed`; a set and whoever
// hashes for it must agree on both. With `PADDED`, up to sixteen bytes from
// the word may be read (what lies past it is masked off), so a word of up to
// sixteen bytes, the usual case, hashes without a branch on its length. Such a
// word is two dependent multiplies after its loads: the seed and the length go
// into the factors beside the loads, not after them, since the probe of each
// word waits for its hash.
template <bool PADDED = false>
inline std::uint64_t hash_word(const char* p, std::size_t n, std::uint64_t seed) {
  const std::uint64_t s = seed ^ 0xA0761D6478BD642Fu;
  std::uint64_t h = seed ^ n * 0x9E3779B97F4A7C15u;
  if constexpr (PADDED) {
    // A short word, the usual case, apart: the loop's pointer and count
    // cost more than its two loads.
    if (n <= 16) {
      const ShortMasks& mask = SHORT_MASKS.of[n];
      return fold_product((load8(p) & mask.first) ^ s, (load8(p + 8) & mask.second) ^ h) * 0xD6E8FEB86659FD93u;
    }
  }
  while (n > 16) {
    h = fold_product(load8(p) ^ s, load8(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  // The last one to sixteen bytes (none for an empty word), as two words.
  std::uint64_t w0, w1;
  if constexpr (PADDED) {
    const ShortMasks& mask = SHORT_MASKS.of[n];
    w0 = load8(p) & mask.first;
    w1 = load8(p + 8) & mask.second;
  } else {
    const std::size_t second = n > 8 ? n - 8 : 0;
    w0 = n == 0 ? 0 : load_tail(p, n < 8 ? n : 8);
    w1 = second == 0 ? 0 : load_tail(p + 8, second);
  }
  // The fold's top bits take its low half's most from the factors' low bytes;
  // one more multiply carries every bit of the fold up into them.
  return fold_product(w0 ^ s, w1 ^ h) * 0xD6E8FEB86659FD93u;
}

// Whether a[0, n) equals b[0, n); short words, the usual case, without a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (n >= 8) {
    x0 = load8(a), y0 = load8(b);
    x1 = load8(a + n - 8), y1 = load8(b + n - 8);
  } else if (n > 0) {
    x0 = load_tail(a, n), y0 = load_tail(b, n);
  }
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// How many bytes past a word may be read, the one padding every word handed
// to a word set has: the padded hash and the short compare load sixteen bytes
// whatever the word's length and mask off what lies past it, and normalise
// stores a few bytes past what it writes. Collection's lowered copy and side
// arena leave this room after every segment, and the merge appends it to each
// later range's words.
inline constexpr std::size_t READ_PAST_WORD = 16;

// Whether a[0, n) equals b[0, n), n <= 16, in two masked loads with no branch
// on the length; READ_PAST_WORD bytes must be readable from both.
inline bool same_padded(const char* a, const char* b, std::size_t n) {
  const ShortMasks& mask = SHORT_MASKS.of[n];
  return (((load8(a) ^ load8(b)) & mask.first) | ((load8(a + 8) ^ load8(b + 8)) & mask.second)) == 0;
}

// A seed for a word set's hash that no one outside the process can know, so
// that no input can be made to collide in it: from the system's random source,
// or where that fails from what else differs from run to run (addresses,
// which the system places at random, and the time).
std::uint64_t hash_seed();

}  // namespace tidy
