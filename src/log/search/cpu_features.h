// Which kinds of search this build has, which of them the CPU runs, and in what order of speed:
// the one place every search in this folder asks.
#ifndef ERREXTRACT_LOG_SEARCH_CPU_FEATURES_H_
#define ERREXTRACT_LOG_SEARCH_CPU_FEATURES_H_

#include <array>
#include <cstddef>
#include <span>
#include <utility>

// GCC does not align the stack for 32-byte vectors that it spills on 64-bit Windows, so the
// AVX2 searches are for the other x86-64 hosts only; ERREXTRACT_FORCE_PORTABLE_SEARCH leaves
// them out everywhere, to measure the portable searches on a CPU that has AVX2. Only this
// library's own files, which that option reaches, write AVX2 under this name.
#if defined(__x86_64__) && !defined(_WIN32) && !defined(ERREXTRACT_FORCE_PORTABLE_SEARCH)
#define ERREXTRACT_AVX2_SEARCH 1
#endif

namespace errextract {

/// True when this build has the AVX2 searches and the CPU runs AVX2.
bool cpu_has_avx2();

/// What a search is written in. Each search over the log's bytes comes in these kinds, held to
/// the same results by the tests.
enum class SearchKind {
  /// Written for AVX2: only where this build has it and the CPU runs it.
  avx2,
  /// The compiler's portable vector extension: SSE2, NEON, z/Architecture vectors, or 64-bit
  /// words where the target has none.
  portable_vectors,
  /// The C library's memchr skipping to one of the bytes sought.
  memchr,
  /// Every position tested in turn: the reference, and what the others leave at a range's end.
  position_by_position,
};

/// How fast a kind is on this target, against the others: lower is faster.
constexpr int speed_rank(SearchKind kind) {
  switch (kind) {
    case SearchKind::avx2:
      return 0;
#if defined(__ARM_NEON) || defined(_WIN32)
    // NEON's compares are a real vector unit's, and how the C library's memchr compares on an
    // ARM CPU is not measured here (under QEMU it is 1.4x slower); nor is Windows' C library,
    // whose memchr need not be vectorized: the vectors stay first there.
    case SearchKind::portable_vectors:
      return 1;
    case SearchKind::memchr:
      return 2;
#else
    // Without AVX2 on x86-64, memchr takes 13 to 30 % less time than the SSE2 vectors
    // (docs/benchmarks.md); s390x before z13 has no vectors for them at all.
    case SearchKind::memchr:
      return 1;
    case SearchKind::portable_vectors:
      return 2;
#endif
    case SearchKind::position_by_position:
      break;
  }
  return 3;
}

/// `searches` (each with a `kind`) in order of speed on this target, fastest first, in their
/// given order within a kind; made by the compiler.
template <typename Search, std::size_t count>
constexpr std::array<Search, count> fastest_first(std::array<Search, count> searches) {
  // An insertion sort, which keeps the order within a kind, for a handful of entries.
  for (std::size_t sorted = 1; sorted < count; ++sorted) {
    for (std::size_t at = sorted;
         at > 0 && speed_rank(searches[at].kind) < speed_rank(searches[at - 1].kind); --at) {
      std::swap(searches[at], searches[at - 1]);
    }
  }
  return searches;
}

/// Of `searches`, as `fastest_first` ordered them, those the CPU runs: the first is the one to
/// run, the others for tests and bench/ to compare.
template <typename Search, std::size_t count>
std::span<const Search> runnable(const std::array<Search, count>& searches) {
  std::size_t avx2 = 0;
  while (avx2 < count && searches[avx2].kind == SearchKind::avx2) {
    ++avx2;
  }
  return std::span<const Search>(searches).subspan(cpu_has_avx2() ? 0 : avx2);
}

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_CPU_FEATURES_H_
