// Which CPU-specific code this build holds and this run may choose. CMake
// compiles the AVX2 files for x86-64 only and then defines TIDY_WORDS_AVX2;
// every other CPU runs the portable kernels.
#pragma once

namespace tidy {

#ifdef TIDY_WORDS_AVX2
inline constexpr bool AVX2_BUILT = true;
#else
inline constexpr bool AVX2_BUILT = false;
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

}  // namespace tidy
