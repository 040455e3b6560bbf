// Finding section headers without building the lines between them.
#ifndef ERREXTRACT_LOG_SEARCH_HEADER_SEARCH_H_
#define ERREXTRACT_LOG_SEARCH_HEADER_SEARCH_H_

#include <cstddef>
#include <span>

#include "log/log_format.h"
#include "log/search/cpu_features.h"

namespace errextract {

/// The bytes that the search matches: a newline and the section marker after it.
inline constexpr std::size_t newline_and_marker_size = 1 + section_marker.size();

/// The first position `p` in [begin, end) such that `p[0]` is a newline and the section
/// marker follows it, in `p[1]` to `p[5]`; that is, the newline that ends the line before a
/// section header. Only positions whose `newline_and_marker_size` bytes lie wholly before
/// `end` are considered. Returns nullptr when there is none.
const char* find_newline_before_header(const char* begin, const char* end);

/// One way of doing `find_newline_before_header`'s search. The function picks the fastest that
/// the CPU runs; tests hold every one of them to the same results.
struct HeaderSearch {
  const char* name;
  SearchKind kind;
  const char* (*search)(const char* begin, const char* end);
};

/// Every search that this build has and this CPU can run, fastest first.
std::span<const HeaderSearch> header_searches();

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_HEADER_SEARCH_H_
