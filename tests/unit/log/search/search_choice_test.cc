// Which search runs, told by the kind each search reports, against what the CPU reports at run
// time. Built twice: into the unit tests, and with ERREXTRACT_FORCE_PORTABLE_SEARCH beside
// searches built the same way.
#include <gtest/gtest.h>

#include "log/search/cpu_features.h"
#include "log/search/header_search.h"
#include "log/search/key_candidates.h"

namespace errextract {
namespace {

// What the CPU itself says, asked here rather than through the code under test.
bool cpu_reports_avx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The AVX2 searches are left out of a portable build, and of Windows' (see cpu_features.h).
#if defined(ERREXTRACT_FORCE_PORTABLE_SEARCH) || defined(_WIN32)
constexpr bool build_may_have_avx2 = false;
#else
constexpr bool build_may_have_avx2 = true;
#endif

template <typename Search>
void expect_chosen_for_this_cpu(std::span<const Search> searches) {
  ASSERT_FALSE(searches.empty());
  const bool avx2 = build_may_have_avx2 && cpu_reports_avx2();
  EXPECT_EQ(searches.front().kind == SearchKind::avx2, avx2) << searches.front().name;
  // The reference, position by position, is there to compare with, never the one that runs.
  EXPECT_NE(searches.front().kind, SearchKind::position_by_position) << searches.front().name;
  for (const Search& search : searches) {
    EXPECT_TRUE(search.kind != SearchKind::avx2 || avx2) << search.name;
  }
}

TEST(SearchChoice, AvxWhereTheCpuRunsItAndTheBuildHasIt) {
  EXPECT_EQ(cpu_has_avx2(), build_may_have_avx2 && cpu_reports_avx2());
  expect_chosen_for_this_cpu(header_searches());
  expect_chosen_for_this_cpu(key_candidate_searches());
}

}  // namespace
}  // namespace errextract
