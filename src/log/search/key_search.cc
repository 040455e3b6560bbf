#include "log/search/key_search.h"

#include <cstring>
#include <new>

namespace errextract {

KeySearch::KeySearch(std::string_view key)
    : key_(key), fallback_(key.empty() ? nullptr : new (std::nothrow) std::uint32_t[key.size()]) {
  if (fallback_ == nullptr) {
    return;
  }
  fallback_[0] = 0;
  std::uint32_t border = 0;
  for (std::size_t i = 1; i < key_.size(); ++i) {
    while (border > 0 && key_[i] != key_[border]) {
      border = fallback_[border - 1];
    }
    if (key_[i] == key_[border]) {
      ++border;
    }
    fallback_[i] = border;
  }
}

bool KeySearch::found_in(const char* begin, const char* end) {
  if (key_.empty()) {
    return true;
  }
  const char* position = begin;
  while (position < end) {
    if (matched_ == 0) {
      // Nothing matches yet: only an occurrence of the key's first byte can start a match, and
      // in a header it is rare, so skip to it at memchr's speed.
      position = static_cast<const char*>(
          std::memchr(position, key_[0], static_cast<std::size_t>(end - position)));
      if (position == nullptr) {
        return false;
      }
      matched_ = 1;
    } else {
      while (matched_ > 0 && *position != key_[matched_]) {
        matched_ = fallback_[matched_ - 1];
      }
      if (*position == key_[matched_]) {
        ++matched_;
      }
    }
    ++position;
    if (matched_ == key_.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace errextract
