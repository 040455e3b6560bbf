// The search for a file's name in the bytes of a section, which a header's reading runs over most
// of a log.
#ifndef ERREXTRACT_LOG_SEARCH_NAME_SEARCH_H_
#define ERREXTRACT_LOG_SEARCH_NAME_SEARCH_H_

#include <cstddef>
#include <string_view>

namespace errextract {

/// Where `name` first occurs in `text` at or after `from`, as `std::string_view::find` says,
/// but 16 positions at a time: a position is looked at closer only when it holds the name's first
/// byte and the name's last byte stands where it would end, which in compiler output is rare
/// even where the first byte alone is common.
std::size_t find_name(std::string_view text, std::string_view name, std::size_t from);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_NAME_SEARCH_H_
