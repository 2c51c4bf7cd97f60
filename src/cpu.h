// Which CPU-specific code this build holds and this run may choose. CMake
// compiles the AVX2 and AVX-512 files for x86-64 only and then defines
// TIDY_WORDS_AVX2 and TIDY_WORDS_AVX512; every other CPU runs the portable
// kernels. kernels.cpp asks these once and chooses from its table.
#pragma once

#ifdef TIDY_WORDS_AVX512
#include <cpuid.h>
#endif

namespace tidy {

#ifdef TIDY_WORDS_AVX2
inline constexpr bool AVX2_BUILT = true;
#else
inline constexpr bool AVX2_BUILT = false;
#endif

#ifdef TIDY_WORDS_AVX512
inline constexpr bool AVX512_BUILT = true;
#else
inline constexpr bool AVX512_BUILT = false;
#endif

// Whether the AVX2 kernels are built, this CPU runs them and this build may
// choose them: a build with TIDY_WORDS_PORTABLE_ONLY never does, so that the
// portable kernels can be measured alone. Code that takes an AVX2 kernel's
// address does so under `if constexpr (AVX2_BUILT)`, so that a build without
// them needs no definition.
inline bool avx2_usable() {
#if defined(TIDY_WORDS_AVX2) && !defined(TIDY_WORDS_PORTABLE_ONLY)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// The same for the AVX-512 kernels, which need AVX512F and AVX512BW. The CPU
// having them is not enough: the system must also save the opmask and ZMM
// registers on a context switch, which it says in XCR0 (bits 1 and 2 for the
// XMM and YMM halves, 5 to 7 for the opmasks and the upper ZMM state). A
// system that leaves them out would corrupt the registers between two
// instructions, so the kernels run only where XGETBV shows all five.
inline bool avx512_usable() {
#if defined(TIDY_WORDS_AVX512) && !defined(TIDY_WORDS_PORTABLE_ONLY)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if ((c & bit_OSXSAVE) == 0) return false;  // no XGETBV
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned ZMM_STATE = 0xE6;
  if ((xcr0 & ZMM_STATE) != ZMM_STATE) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
#else
  return false;
#endif
}

// The same for the AVX-512 decoders, which need the byte permutes and
// compresses of VBMI and VBMI2 besides.
inline bool avx512_vbmi2_usable() {
#if defined(TIDY_WORDS_AVX512) && !defined(TIDY_WORDS_PORTABLE_ONLY)
  if (!avx512_usable()) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0;
#else
  return false;
#endif
}

}  // namespace tidy
