// Which hosts have the searches written for AVX2, and whether the CPU can run them.
#ifndef ERREXTRACT_LOG_SEARCH_AVX2_SEARCH_H_
#define ERREXTRACT_LOG_SEARCH_AVX2_SEARCH_H_

// GCC does not align the stack for 32-byte vectors that it spills on 64-bit Windows, so the
// AVX2 searches are for the other x86-64 hosts only; ERREXTRACT_FORCE_PORTABLE_SEARCH leaves
// them out everywhere, to measure the portable searches on a CPU that has AVX2.
#if defined(__x86_64__) && !defined(_WIN32) && !defined(ERREXTRACT_FORCE_PORTABLE_SEARCH)
#define ERREXTRACT_AVX2_SEARCH 1
#include <immintrin.h>
#endif

namespace errextract {

/// True when this build has the AVX2 searches and the CPU runs AVX2.
inline bool cpu_has_avx2() {
#if defined(ERREXTRACT_AVX2_SEARCH)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_AVX2_SEARCH_H_
