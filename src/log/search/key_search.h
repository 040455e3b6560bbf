// The search for the section key in a header that may be longer than any buffer.
#ifndef ERREXTRACT_LOG_SEARCH_KEY_SEARCH_H_
#define ERREXTRACT_LOG_SEARCH_KEY_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace errextract {

/// Looks for one key in a text that arrives in pieces, holding none of the pieces: only how
/// much of the key the text seen so far ends with. Each byte is looked at a bounded number of
/// times on average, whatever the key and the text (Knuth, Morris and Pratt), so a long header
/// costs its length, not its length times the key's.
class KeySearch {
 public:
  /// A search for `key`, which must outlive it. Takes memory in proportion to the key's length;
  /// fails when that cannot be allocated.
  static Result<KeySearch> make(std::string_view key);

  /// The key searched for.
  std::string_view key() const { return key_; }

  /// Starts a new text: what was seen before no longer counts.
  void restart() { matched_ = 0; }

  /// Takes the next piece of the text, [begin, end). Returns true when the key occurs in the
  /// text seen since `restart()`, ending within this piece; an empty key occurs at once. After a
  /// true, call `restart()` before the next piece.
  bool found_in(const char* begin, const char* end);

 private:
  KeySearch(std::string_view key, std::unique_ptr<std::uint32_t[]> fallback)
      : key_(key), fallback_(std::move(fallback)) {}

  /// The key searched for.
  std::string_view key_;
  /// `fallback_[i]`: the length of the longest proper prefix of `key_[0, i]` that is also its
  /// suffix, which is how much of the key still matches when the byte after `key_[0, i]` does
  /// not. One entry per key byte; null for an empty key.
  std::unique_ptr<std::uint32_t[]> fallback_;
  /// How many bytes of the key the text seen so far ends with. `matched_ < key_.size()`, but
  /// for an empty key.
  std::size_t matched_ = 0;
};

/// How many bytes `find_key_in_short_line` reads: all of them must be readable.
inline constexpr std::size_t short_line_reach = 64;

/// A line that ends within `short_line_reach` bytes: the offset of its newline, and whether the
/// key occurs in it (without the newline, nor a carriage return just before it).
struct ShortLine {
  std::size_t newline;
  bool has_key;
};

/// Most headers are short: when the `short_line_reach` bytes from `begin` hold a newline, the
/// line before it is searched for `key` (not empty) with the newline, in one pass of vectors.
/// nullopt when they hold none, or where the target has no vectors for it: the line is then
/// for a `KeySearch`.
std::optional<ShortLine> find_key_in_short_line(const char* begin, std::string_view key);

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_KEY_SEARCH_H_
