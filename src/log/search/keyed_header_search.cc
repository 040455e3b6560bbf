#include "log/search/keyed_header_search.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "log/log_format.h"
#include "log/search/header_search.h"
#include "log/search/key_candidates.h"

namespace errextract {

namespace {

// The most that the search by the key may have in hand to spend in vain, which is what a stretch
// where its bytes are common costs before it hands over; and how far the search by headers
// then goes before the key is tried again, long enough that trying costs little beside it.
constexpr std::ptrdiff_t most_budget = 64 * 1024;
constexpr std::ptrdiff_t header_stretch = 1024 * 1024;
// What the search by the key spends, in bytes that it passes in the same time (about 50 a
// nanosecond), on a first and last byte that begin no key, and on a line that holds the key but
// is no header: a return from the vectors, and the calls that find the line's ends. A header
// costs the search header by header about what such a line costs, so this one hands over where
// the key is in more lines than there are headers.
constexpr std::ptrdiff_t candidate_cost = 512;
constexpr std::ptrdiff_t line_cost = 2048;

const char* first_newline(const char* begin, const char* end) {
  return static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
}

const char* last_newline(const char* begin, const char* end) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(begin, '\n', static_cast<std::size_t>(end - begin)));
#else
  for (const char* at = end; at != begin;) {
    if (*--at == '\n') {
      return at;
    }
  }
  return nullptr;
#endif
}

// True when the line at `line`, of which at least the marker's length is held, is a header.
bool is_header(const char* line) {
  return std::memcmp(line, section_marker.data(), section_marker.size()) == 0;
}

bool marker_held(const char* line, const char* end) {
  return end - line >= static_cast<std::ptrdiff_t>(section_marker.size());
}

}  // namespace

KeyedHeaderSearch::KeyedHeaderSearch(KeySearch& key) : key_(key), budget_(most_budget) {}

KeyedHeaderSearch::Stop KeyedHeaderSearch::search(const char* begin, const char* end) {
  const char* const line = window_starts_line_ ? begin : nullptr;
  budget_ = std::min(budget_ + (end - begin), most_budget);
  // Every header holds the empty key: there is nothing to search for but headers.
  if (header_bytes_left_ > 0 || key_.key().empty()) {
    header_bytes_left_ -= end - begin;
    return search_by_header(begin, line, end);
  }
  return search_by_key(begin, line, end);
}

KeyedHeaderSearch::Stop KeyedHeaderSearch::search_by_key(const char* position, const char* line,
                                                         const char* end) {
  const std::string_view key = key_.key();
  // `line` is the start of the line that holds `looked_back`: the newlines before it are known.
  const char* looked_back = position;
  for (;;) {
    const char* const candidate = find_key_candidate(position, end, key);
    if (candidate == nullptr) {
      return last_line(looked_back, line, end);
    }
    if (std::memcmp(candidate, key.data(), key.size()) != 0) {
      budget_ -= candidate_cost + static_cast<std::ptrdiff_t>(key.size());
      position = candidate + 1;
    } else {
      if (const char* newline = last_newline(looked_back, candidate)) {
        line = newline + 1;
      }
      looked_back = candidate;
      if (const std::optional<Stop> stop = stop_at_line(line, end)) {
        return *stop;
      }
      // A message that holds the key: the rest of its line needs no look.
      const char* const newline = first_newline(candidate, end);
      if (newline == nullptr) {
        window_starts_line_ = false;
        return {nullptr, end};
      }
      budget_ -= line_cost;
      position = looked_back = line = newline + 1;
    }
    if (budget_ < 0) {
      // The key's bytes are common here: header by header costs less for a while.
      header_bytes_left_ = header_stretch;
      if (const char* newline = last_newline(looked_back, position)) {
        line = newline + 1;
      }
      return search_by_header(position, line, end);
    }
  }
}

KeyedHeaderSearch::Stop KeyedHeaderSearch::search_by_header(const char* position, const char* line,
                                                            const char* end) {
  // The line that holds `position` may have begun before it, and be a header.
  if (line != nullptr) {
    if (!marker_held(line, end)) {
      window_starts_line_ = true;
      return {nullptr, line};
    }
    if (is_header(line)) {
      const char* const newline = first_newline(std::max(line, position), end);
      if (newline == nullptr || line_holds_key(line, newline)) {
        return {line, nullptr};
      }
      position = newline;
    }
  }
  while (const char* const newline = find_newline_before_header(position, end)) {
    const char* const header = newline + 1;
    const char* const header_end = first_newline(header, end);
    if (header_end == nullptr || line_holds_key(header, header_end)) {
      return {header, nullptr};
    }
    position = header_end;
  }
  // The headers whose markers are wholly held have been looked at; the last line may be one
  // whose marker the next window completes.
  return last_line(position, line, end);
}

KeyedHeaderSearch::Stop KeyedHeaderSearch::last_line(const char* looked_back, const char* line,
                                                     const char* end) {
  if (const char* newline = last_newline(looked_back, end)) {
    line = newline + 1;
  }
  // A header there runs on past the window: its line decides.
  if (const std::optional<Stop> stop = stop_at_line(line, end)) {
    return *stop;
  }
  window_starts_line_ = false;
  return {nullptr, end};
}

std::optional<KeyedHeaderSearch::Stop> KeyedHeaderSearch::stop_at_line(const char* line,
                                                                       const char* end) {
  if (line == nullptr) {
    return std::nullopt;
  }
  if (!marker_held(line, end)) {
    window_starts_line_ = true;
    return Stop{nullptr, line};
  }
  if (is_header(line)) {
    return Stop{line, nullptr};
  }
  return std::nullopt;
}

bool KeyedHeaderSearch::line_holds_key(const char* line, const char* line_end) {
  key_.restart();
  return key_.found_in(line, line_end);
}

}  // namespace errextract
