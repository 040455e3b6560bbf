#include "log/search/key_candidates.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "log/search/cpu_features.h"

#if defined(ERREXTRACT_AVX2_SEARCH)
#include <immintrin.h>
#endif

namespace errextract {

namespace {

// Tests every position, for what the vector searches leave at the end of the range.
const char* search_position_by_position(const char* position, const char* end,
                                        std::string_view key) {
  const auto last = static_cast<std::ptrdiff_t>(key.size()) - 1;
  for (; end - position > last; ++position) {
    if (position[0] == key.front() && position[last] == key.back()) {
      return position;
    }
  }
  return nullptr;
}

// On every CPU: sixteen positions at a time in the compiler's portable vector extension, in
// rounds of 64 whose lanes are merged before they are looked at. A text has to hold the key's
// first and last bytes as far apart as they are in the key to stop the search: in a log, where
// keys are upper case and words are not, that is about as rare as the key.
const char* search_with_portable_vectors(const char* position, const char* end,
                                         std::string_view key) {
  using Lanes = char __attribute__((vector_size(16)));
  constexpr long round_size = 4 * sizeof(Lanes);
  const auto last = static_cast<long>(key.size()) - 1;
  for (; end - position >= round_size + last; position += round_size) {
    Lanes merged{};
    for (long offset = 0; offset < round_size; offset += sizeof(Lanes)) {
      Lanes firsts;
      Lanes lasts;
      std::memcpy(&firsts, position + offset, sizeof firsts);
      std::memcpy(&lasts, position + offset + last, sizeof lasts);
      merged |= (firsts == key.front()) & (lasts == key.back());
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &merged, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      return search_position_by_position(position, position + round_size + last, key);
    }
  }
  return search_position_by_position(position, end, key);
}

#if defined(ERREXTRACT_AVX2_SEARCH)
[[gnu::target("avx2")]] __m256i load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// 64 positions at a time: the first bytes' and the last bytes' compares are merged, and only a
// round where both hit is looked at bit by bit.
[[gnu::target("avx2")]] const char* search_with_avx2(const char* position, const char* end,
                                                     std::string_view key) {
  constexpr long round_size = 64;
  const auto last = static_cast<long>(key.size()) - 1;
  const __m256i first_byte = _mm256_set1_epi8(key.front());
  const __m256i last_byte = _mm256_set1_epi8(key.back());
  for (; end - position >= round_size + last; position += round_size) {
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(load(position), first_byte),
                                         _mm256_cmpeq_epi8(load(position + last), last_byte));
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(load(position + 32), first_byte),
                                          _mm256_cmpeq_epi8(load(position + 32 + last), last_byte));
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any) == 0) {
      const std::uint64_t candidates =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
          std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
      return position + std::countr_zero(candidates);
    }
  }
  return search_position_by_position(position, end, key);
}
#endif

// How many candidates of the first byte alone memchr stops at in one call before the rest of
// the call, and the next `common_stretch` bytes searched, go to vectors that test both bytes:
// where the key's first byte is common, a call of memchr for each costs more than they do.
constexpr int memchr_misses_to_hand_over = 16;
constexpr std::ptrdiff_t common_stretch = 64 * 1024;

// What this thread has still to search with the vectors. A hint only: both searches find the
// same candidates.
thread_local std::ptrdiff_t common_bytes_left = 0;

using Search = const char* (*)(const char* begin, const char* end, std::string_view key);

template <Search vectors>
const char* search_common(const char* position, const char* end, std::string_view key) {
  const char* found = vectors(position, end, key);
  common_bytes_left -= (found != nullptr ? found : end) - position;
  return found;
}

// The C library's memchr, vectorized wherever it runs, skips to each of the key's first bytes,
// and its last byte is tested there; where the first byte is common, `vectors` take over. Its
// loop tests one byte in aligned loads, where vectors of both bytes load twice as many, half of
// them across cache lines: 3 to 13 % less time than AVX2's on four of bench/'s logs, 4 to 6 %
// more on the one thick with `<T>` (docs/benchmarks.md).
template <Search vectors>
const char* search_with_memchr(const char* position, const char* end, std::string_view key) {
  if (common_bytes_left > 0) {
    return search_common<vectors>(position, end, key);
  }
  const auto last = static_cast<std::ptrdiff_t>(key.size()) - 1;
  if (end - position <= last) {
    return nullptr;
  }
  const char* const firsts_end = end - last;
  int misses = 0;
  for (const char* at = position; at < firsts_end; ++at) {
    at = static_cast<const char*>(
        std::memchr(at, key.front(), static_cast<std::size_t>(firsts_end - at)));
    if (at == nullptr) {
      return nullptr;
    }
    if (at[last] == key.back()) {
      return at;
    }
    if (++misses == memchr_misses_to_hand_over) {
      common_bytes_left = common_stretch;
      return search_common<vectors>(at + 1, end, key);
    }
  }
  return nullptr;
}

// Every search this build has; the first of the fastest kind on this target is the one run.
constexpr KeyCandidateSearch every_search[] = {
#if defined(ERREXTRACT_AVX2_SEARCH)
    // memchr skips to the first byte, AVX2 takes over where it is common.
    {"memchr, avx2 where common", SearchKind::avx2, search_with_memchr<search_with_avx2>},
    {"avx2", SearchKind::avx2, search_with_avx2},
#endif
    {"portable vectors", SearchKind::portable_vectors, search_with_portable_vectors},
    {"memchr, vectors where common", SearchKind::memchr,
     search_with_memchr<search_with_portable_vectors>},
    {"position by position", SearchKind::position_by_position, search_position_by_position},
};
constexpr auto searches_fastest_first = fastest_first(std::to_array(every_search));

}  // namespace

std::span<const KeyCandidateSearch> key_candidate_searches() {
  return runnable(searches_fastest_first);
}

const char* find_key_candidate(const char* begin, const char* end, std::string_view key) {
  static const auto fastest = key_candidate_searches().front().search;
  return fastest(begin, end, key);
}

}  // namespace errextract
