/*
 * Tests the CPU for AVX2 once, where the build uses it.
 */
#include "log/search/cpu_features.h"

namespace errextract {

bool cpu_has_avx2() {
#if defined(ERREXTRACT_AVX2_SEARCH)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace errextract
