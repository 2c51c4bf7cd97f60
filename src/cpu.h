// Which CPU-specific code this run may choose.
#pragma once

namespace tidy {

// Whether this CPU runs AVX2 code and this build may choose it: a build with
// TIDY_WORDS_PORTABLE_ONLY never does, so that the portable kernels can be
// measured alone.
inline bool avx2_usable() {
#ifdef TIDY_WORDS_PORTABLE_ONLY
  return false;
#else
  return __builtin_cpu_supports("avx2") != 0;
#endif
}

}  // namespace tidy
