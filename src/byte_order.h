// Several bytes of memory read or written as one integer, in a stated byte
// order. The word-at-a-time code treats byte i of a word as bits 8i..8i+7,
// which is little-endian; on a big-endian CPU these swap, and on a
// little-endian one they are plain copies, the same code as memcpy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidy {

inline constexpr bool LITTLE_ENDIAN_CPU = std::endian::native == std::endian::little;
static_assert(LITTLE_ENDIAN_CPU || std::endian::native == std::endian::big, "a mixed-endian CPU");

inline std::uint64_t load_le64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap64(v);
  return v;
}

inline std::uint32_t load_le32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap32(v);
  return v;
}

inline void store_le64(void* p, std::uint64_t v) {
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline void store_le32(void* p, std::uint32_t v) {
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Replaces the low `n` <= 8 bytes of the little-endian word `w` with the `n`
// bytes at `p`, reading nothing past them: for the end of a text, where a whole
// word would read too far. In place, so that on a little-endian CPU it is the
// plain copy into `w` that it always was, which GCC compiles best.
inline void load_le64_partial(std::uint64_t& w, const void* p, std::size_t n) {
  if constexpr (LITTLE_ENDIAN_CPU) {
    std::memcpy(&w, p, n);
  } else {
    w = __builtin_bswap64(w);
    std::memcpy(&w, p, n);
    w = __builtin_bswap64(w);
  }
}

// Stores the low `n` <= 8 bytes of `v` at `p`, little-endian.
inline void store_le64_partial(void* p, const std::uint64_t& v, std::size_t n) {
  if constexpr (LITTLE_ENDIAN_CPU) {
    std::memcpy(p, &v, n);
  } else {
    const std::uint64_t swapped = __builtin_bswap64(v);
    std::memcpy(p, &swapped, n);
  }
}

}  // namespace tidy
