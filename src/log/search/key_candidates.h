// Finding where a section key may occur, by two of its bytes, without looking at lines.
#ifndef ERREXTRACT_LOG_SEARCH_KEY_CANDIDATES_H_
#define ERREXTRACT_LOG_SEARCH_KEY_CANDIDATES_H_

#include <span>
#include <string_view>

#include "log/search/cpu_features.h"

namespace errextract {

/// The first position `p` in [begin, end) where `key` (not empty) may begin: `p[0]` is the
/// key's first byte and `p[key.size() - 1]` its last, both before `end`. Returns nullptr when
/// there is none. The rest of the key is for the caller to compare.
const char* find_key_candidate(const char* begin, const char* end, std::string_view key);

/// One way of doing `find_key_candidate`'s search. The function picks the fastest that the CPU
/// runs; tests hold every one of them to the same results.
struct KeyCandidateSearch {
  const char* name;
  SearchKind kind;
  const char* (*search)(const char* begin, const char* end, std::string_view key);
};

/// Every search that this build has and this CPU can run, fastest first.
std::span<const KeyCandidateSearch> key_candidate_searches();

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_KEY_CANDIDATES_H_
