#include "log/search/header_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "log/search/cpu_features.h"

#if defined(ERREXTRACT_AVX2_SEARCH)
#include <immintrin.h>
#endif

namespace errextract {

namespace {

// A position is a candidate when two of its six bytes fit: the newline, and the '=' that
// begins the marker. Few lines of a real log begin with '=', so candidates are about as rare
// as headers, and each is confirmed on all six bytes; and '=' is rarer than the marker's '>'
// in the rounds of any log measured, C++ templates' included (docs/benchmarks.md).
constexpr long pattern_size = newline_and_marker_size;
constexpr long filter_offset = 1;
constexpr char filter_byte = section_marker[filter_offset - 1];

bool is_newline_before_header(const char* position) {
  return position[0] == '\n' &&
         std::memcmp(position + 1, section_marker.data(), section_marker.size()) == 0;
}

// Tests every position, for what the vector searches leave at the end of the range.
const char* search_position_by_position(const char* position, const char* end) {
  for (; end - position >= pattern_size; ++position) {
    if (is_newline_before_header(position)) {
      return position;
    }
  }
  return nullptr;
}

// What the compiler makes of the portable vectors on this target, for the name that tests
// report. On s390x before z13, and on other CPUs without vectors, GCC lowers them to
// operations on 64-bit words.
#if defined(__ARM_NEON)
constexpr const char* portable_vectors_name = "portable vectors (NEON)";
#elif defined(__SSE2__)
constexpr const char* portable_vectors_name = "portable vectors (SSE2)";
#elif defined(__VX__)
constexpr const char* portable_vectors_name = "portable vectors (z/Architecture vectors)";
#else
constexpr const char* portable_vectors_name = "portable vectors (64-bit words)";
#endif

// On every CPU: sixteen positions at a time in the compiler's portable vector extension (SSE2
// on x86-64, NEON on ARM), in rounds of 64 whose lanes are merged before they are looked at.
// A round with a candidate is confirmed position by position.
const char* search_with_portable_vectors(const char* position, const char* end) {
  using Lanes = char __attribute__((vector_size(16)));
  constexpr long round_size = 4 * sizeof(Lanes);
  // A round reads up to the marker of its last position.
  for (; end - position >= round_size + pattern_size - 1; position += round_size) {
    Lanes merged{};
    for (long offset = 0; offset < round_size; offset += sizeof(Lanes)) {
      Lanes newlines;
      Lanes filters;
      std::memcpy(&newlines, position + offset, sizeof newlines);
      std::memcpy(&filters, position + offset + filter_offset, sizeof filters);
      merged |= (newlines == '\n') & (filters == filter_byte);
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &merged, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      if (const char* found =
              search_position_by_position(position, position + round_size + pattern_size - 1)) {
        return found;
      }
    }
  }
  return search_position_by_position(position, end);
}

#if defined(ERREXTRACT_AVX2_SEARCH)
// Confirms the candidates whose bits are set in `candidates` (bit i for `position + i`), in
// position order.
const char* first_confirmed(const char* position, std::uint64_t candidates) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const char* candidate = position + std::countr_zero(candidates);
    if (is_newline_before_header(candidate)) {
      return candidate;
    }
  }
  return nullptr;
}

// The candidates among the 64 positions from `position`: bit i for `position + i`.
[[gnu::target("avx2")]] std::uint64_t candidates_of_64(const char* position) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i filter_bytes = _mm256_set1_epi8(filter_byte);
  std::uint64_t candidates = 0;
  for (int part = 0; part < 2; ++part) {
    const char* at = position + 32 * part;
    const __m256i newlines =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), newline);
    const __m256i filters = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + filter_offset)), filter_bytes);
    candidates |= std::uint64_t{static_cast<std::uint32_t>(
                      _mm256_movemask_epi8(_mm256_and_si256(newlines, filters)))}
                  << (32 * part);
  }
  return candidates;
}

// Where one AVX2 search stopped: at a header (`found`), at the end of its range (both null), or
// where the other search should go on (`resume`), since this one does not suit the log there.
struct Stop {
  const char* found;
  const char* resume;
};

// How many rounds of 128 bytes each search looks back on to judge the log, and the counts at
// which it hands over: when more than a quarter of the '='-first rounds have a '=' (and so no
// header, or the search would have ended), or when fewer than a sixteenth of the pairs
// search's blocks of 64 hold a '='.
constexpr int judged_rounds = 32;
constexpr int false_alarms_to_hand_over = judged_rounds / 4;
constexpr int filter_blocks_to_keep = 2 * judged_rounds / 16;

// What the AVX2 search has seen of the log lately, kept from one call to the next: a call
// covers one section or one block of reads, often fewer rounds than are judged.
struct Judgement {
  // The pairs search suits the log here; else the '='-first one.
  bool pairs = false;
  // Rounds (or blocks) judged so far, and how many of them held a '='.
  int seen = 0;
  int with_filter = 0;
};

// The candidates among the positions before `aligned`, the next 32-byte boundary at or after
// `position`, in one unaligned step.
[[gnu::target("avx2")]] const char* search_head(const char* position, const char* aligned) {
  const long head_size = aligned - position;
  return first_confirmed(position,
                         candidates_of_64(position) & ((std::uint64_t{1} << head_size) - 1));
}

// 32 positions at a time, in rounds of 128, the '=' that begins the marker tested first: in
// most logs it is the rarer byte, so a round without one needs half the loads and compares, and
// its loads are aligned, so that none spans two cache lines. The newlines are compared only in
// rounds that have a '='. In a log thick with '=' that test is mostly a false alarm and a
// branch mispredicted: with a `judgement` to keep, it then hands over to the pairs search.
[[gnu::target("avx2")]] Stop search_filter_first(const char* position, const char* end,
                                                 Judgement* judgement) {
  constexpr long round_size = 128;
  // The first filter byte, at or after that of `position`, on a 32-byte boundary.
  const auto address = reinterpret_cast<std::uintptr_t>(position + filter_offset);
  const char* filters_at = position + filter_offset + (-address & 31);
  // A round's last candidate is confirmed on the marker bytes after its filter byte too.
  constexpr long round_reach = round_size + pattern_size - 1 - filter_offset;
  if (end - filters_at < round_reach) {
    return {search_position_by_position(position, end), nullptr};
  }
  if (const char* found = search_head(position, filters_at - filter_offset)) {
    return {found, nullptr};
  }
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i filter_bytes = _mm256_set1_epi8(filter_byte);
  Judgement unjudged;
  Judgement& judged = judgement != nullptr ? *judgement : unjudged;
  int rounds = judged.seen;
  int false_alarms = judged.with_filter;
  const auto stop = [&](Stop stop) {
    judged.seen = rounds;
    judged.with_filter = false_alarms;
    return stop;
  };
  for (; end - filters_at >= round_reach; filters_at += round_size) {
    const char* const round = filters_at - filter_offset;
    if (judgement != nullptr && ++rounds == judged_rounds) {
      rounds = 0;
      if (false_alarms > false_alarms_to_hand_over) {
        false_alarms = 0;
        return stop({nullptr, round});
      }
      false_alarms = 0;
    }
    const auto* at = reinterpret_cast<const __m256i*>(filters_at);
    const __m256i merged = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(at), filter_bytes),
                        _mm256_cmpeq_epi8(_mm256_load_si256(at + 1), filter_bytes)),
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(at + 2), filter_bytes),
                        _mm256_cmpeq_epi8(_mm256_load_si256(at + 3), filter_bytes)));
    if (_mm256_testz_si256(merged, merged) != 0) {
      continue;
    }
    // The round's compares are made again here rather than kept: kept, they would be spilled
    // to the stack in every round.
    __m256i candidates[4];
    for (int part = 0; part < 4; ++part) {
      const auto* newlines_at = reinterpret_cast<const __m256i*>(round + 32 * part);
      candidates[part] =
          _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(newlines_at), newline),
                           _mm256_cmpeq_epi8(_mm256_load_si256(at + part), filter_bytes));
    }
    const __m256i any = _mm256_or_si256(_mm256_or_si256(candidates[0], candidates[1]),
                                        _mm256_or_si256(candidates[2], candidates[3]));
    if (_mm256_testz_si256(any, any) == 0) {
      for (int half = 0; half < 2; ++half) {
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates[2 * half]));
        const auto high =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates[2 * half + 1]));
        if (const char* found =
                first_confirmed(round + 64 * half, low | std::uint64_t{high} << 32)) {
          return stop({found, nullptr});
        }
      }
    }
    // A round with a '=' that holds no header: a false alarm. The rounds of the headers found
    // are not, so that a log dense with headers keeps this search.
    ++false_alarms;
  }
  return stop({search_position_by_position(filters_at - filter_offset, end), nullptr});
}

// The bits of the 64 bytes at `block` (32-byte aligned) that equal `byte`: bit i for block[i].
[[gnu::target("avx2")]] std::uint64_t bits_of_64(const char* block, __m256i byte) {
  const auto* at = reinterpret_cast<const __m256i*>(block);
  const auto low = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(at), byte)));
  const auto high = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(at + 1), byte)));
  return low | std::uint64_t{high} << 32;
}

// 64 positions at a time, with no branch but on a real candidate, whatever the log holds: each
// aligned block is loaded once, its newlines and '='s become two bit masks, and a newline is a
// candidate when the '=' mask, shifted by one (into the next block's), has its bit too. With a
// `judgement` to keep, it hands over to the '='-first search where the '=' has become rare.
[[gnu::target("avx2")]] Stop search_pairs(const char* position, const char* end,
                                          Judgement* judgement) {
  constexpr long block_size = 64;
  const auto address = reinterpret_cast<std::uintptr_t>(position);
  const char* block = position + (-address & 31);
  if (end - block < 2 * block_size) {
    return {search_position_by_position(position, end), nullptr};
  }
  if (const char* found = search_head(position, block)) {
    return {found, nullptr};
  }
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i filter_bytes = _mm256_set1_epi8(filter_byte);
  std::uint64_t newlines = bits_of_64(block, newline);
  std::uint64_t filters = bits_of_64(block, filter_bytes);
  Judgement unjudged;
  Judgement& judged = judgement != nullptr ? *judgement : unjudged;
  int blocks = judged.seen;
  int filter_blocks = judged.with_filter;
  const auto stop = [&](Stop stop) {
    judged.seen = blocks;
    judged.with_filter = filter_blocks;
    return stop;
  };
  // The positions of `block`, once the next block's bytes are known.
  for (block += block_size; end - block >= block_size; block += block_size) {
    const std::uint64_t next_newlines = bits_of_64(block, newline);
    const std::uint64_t next_filters = bits_of_64(block, filter_bytes);
    const std::uint64_t candidates =
        newlines & (filters >> filter_offset | next_filters << (64 - filter_offset));
    if (candidates != 0) {
      if (const char* found = first_confirmed(block - block_size, candidates)) {
        return stop({found, nullptr});
      }
    }
    if (judgement != nullptr) {
      filter_blocks += filters != 0;
      if (++blocks == 2 * judged_rounds) {
        const bool rare = filter_blocks < filter_blocks_to_keep;
        blocks = 0;
        filter_blocks = 0;
        if (rare) {
          return stop({nullptr, block});
        }
      }
    }
    newlines = next_newlines;
    filters = next_filters;
  }
  return stop({search_position_by_position(block - block_size, end), nullptr});
}

// Where the last search ended, the next one usually goes on. A hint only, per thread: either
// search finds the same headers.
thread_local Judgement judgement;

// Where the CPU has AVX2: the '='-first search where '=' is rare, the pairs search where it is
// common, switching between them as the log changes.
[[gnu::target("avx2")]] const char* search_with_avx2(const char* position, const char* end) {
  for (;;) {
    const Stop stop = judgement.pairs ? search_pairs(position, end, &judgement)
                                      : search_filter_first(position, end, &judgement);
    if (stop.resume == nullptr) {
      return stop.found;
    }
    position = stop.resume;
    judgement.pairs = !judgement.pairs;
  }
}

[[gnu::target("avx2")]] const char* search_with_avx2_filter_first(const char* position,
                                                                  const char* end) {
  return search_filter_first(position, end, nullptr).found;
}

[[gnu::target("avx2")]] const char* search_with_avx2_pairs(const char* position, const char* end) {
  return search_pairs(position, end, nullptr).found;
}
#endif

// How many '=' that begin no header memchr skips to in one call before the rest of the call,
// and the next `thick_stretch` bytes searched, go to the vectors: in a log thick with '=', a
// call of memchr per '=' costs more than vectors that test every position.
constexpr int memchr_false_alarms_to_hand_over = 16;
constexpr std::ptrdiff_t thick_stretch = 64 * 1024;

// What this thread has still to search with the vectors. A hint only: both searches find the
// same headers.
thread_local std::ptrdiff_t thick_bytes_left = 0;

const char* search_thick(const char* position, const char* end) {
  const char* found = search_with_portable_vectors(position, end);
  thick_bytes_left -= (found != nullptr ? found : end) - position;
  return found;
}

// The C library's memchr, vectorized wherever it runs, skips to each '=' that may begin a
// marker, and the newline before it is tested there. '=' is rare in logs, so most bytes pass
// at memchr's speed; where it is not, the vectors take over for a while.
const char* search_with_memchr(const char* position, const char* end) {
  if (thick_bytes_left > 0) {
    return search_thick(position, end);
  }
  if (end - position < pattern_size) {
    return nullptr;
  }
  // The filter byte of the last position whose whole pattern lies before `end`, and one past.
  const char* const filters_end = end - pattern_size + filter_offset + 1;
  int false_alarms = 0;
  for (const char* at = position + filter_offset; at < filters_end; ++at) {
    at = static_cast<const char*>(
        std::memchr(at, filter_byte, static_cast<std::size_t>(filters_end - at)));
    if (at == nullptr) {
      return nullptr;
    }
    if (is_newline_before_header(at - filter_offset)) {
      return at - filter_offset;
    }
    if (++false_alarms == memchr_false_alarms_to_hand_over) {
      thick_bytes_left = thick_stretch;
      return search_thick(at - filter_offset + 1, end);
    }
  }
  return nullptr;
}

// Every search this build has; the first of the fastest kind on this target is the one run.
constexpr HeaderSearch every_search[] = {
#if defined(ERREXTRACT_AVX2_SEARCH)
    {"avx2", SearchKind::avx2, search_with_avx2},
    {"avx2, '=' first", SearchKind::avx2, search_with_avx2_filter_first},
    {"avx2, pairs", SearchKind::avx2, search_with_avx2_pairs},
#endif
    {portable_vectors_name, SearchKind::portable_vectors, search_with_portable_vectors},
    {"memchr", SearchKind::memchr, search_with_memchr},
    {"position by position", SearchKind::position_by_position, search_position_by_position},
};
constexpr auto searches_fastest_first = fastest_first(std::to_array(every_search));

}  // namespace

std::span<const HeaderSearch> header_searches() {
  return runnable(searches_fastest_first);
}

const char* find_newline_before_header(const char* begin, const char* end) {
  static const auto fastest = header_searches().front().search;
  return fastest(begin, end);
}

}  // namespace errextract
