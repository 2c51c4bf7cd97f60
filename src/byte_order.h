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

// The first `n` <= 8 bytes at `p` as the low bytes of a little-endian word
// whose other bytes are those of `fill`, reading nothing past them. For
// the end of a text, where a whole word would read too far.
inline std::uint64_t load_le64_partial(const void* p, std::size_t n, std::uint64_t fill) {
  std::uint64_t v = fill;
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap64(v);
  std::memcpy(&v, p, n);
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap64(v);
  return v;
}

// Stores the low `n` <= 8 bytes of `v` at `p`, little-endian.
inline void store_le64_partial(void* p, std::uint64_t v, std::size_t n) {
  if constexpr (!LITTLE_ENDIAN_CPU) v = __builtin_bswap64(v);
  std::memcpy(p, &v, n);
}

}  // namespace tidy
