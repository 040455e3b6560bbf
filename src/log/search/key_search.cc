#include "log/search/key_search.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace errextract {

namespace {

#if defined(__SSE2__)
// The bits of the 64 bytes at `at` that equal `byte`: bit i for at[i].
std::uint64_t bits_of_64(const char* at, char byte) {
  static_assert(short_line_reach == 64);
  const __m128i wanted = _mm_set1_epi8(byte);
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    bits |=
        std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)))}
        << (16 * part);
  }
  return bits;
}
#endif

}  // namespace

std::optional<ShortLine> find_key_in_short_line(const char* begin, std::string_view key) {
#if defined(__SSE2__)
  const std::uint64_t newlines = bits_of_64(begin, '\n');
  if (newlines == 0) {
    return std::nullopt;
  }
  const auto newline = static_cast<std::size_t>(std::countr_zero(newlines));
  const std::size_t size = newline > 0 && begin[newline - 1] == '\r' ? newline - 1 : newline;
  std::uint64_t starts = bits_of_64(begin, key.front()) & ((std::uint64_t{1} << newline) - 1);
  bool found = false;
  for (; starts != 0 && !found; starts &= starts - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(starts));
    found = at + key.size() <= size && std::memcmp(begin + at, key.data(), key.size()) == 0;
  }
  return ShortLine{newline, found};
#else
  static_cast<void>(begin);
  static_cast<void>(key);
  return std::nullopt;
#endif
}

Result<KeySearch> KeySearch::make(std::string_view key) {
  if (key.empty()) {
    return KeySearch(key, nullptr);
  }
  // Without the exception that a failed `new` throws, as the line buffer's storage.
  std::unique_ptr<std::uint32_t[]> fallback(new (std::nothrow) std::uint32_t[key.size()]);
  if (fallback == nullptr) {
    return Failure{"out of memory"};
  }
  fallback[0] = 0;
  std::uint32_t border = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    while (border > 0 && key[i] != key[border]) {
      border = fallback[border - 1];
    }
    if (key[i] == key[border]) {
      ++border;
    }
    fallback[i] = border;
  }
  return KeySearch(key, std::move(fallback));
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
