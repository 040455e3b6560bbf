// Finding the headers that hold a section key among bytes held in a buffer, by the key's own
// occurrences where the key is rare, and header by header where it is not.
#ifndef ERREXTRACT_LOG_SEARCH_KEYED_HEADER_SEARCH_H_
#define ERREXTRACT_LOG_SEARCH_KEYED_HEADER_SEARCH_H_

#include <cstddef>
#include <optional>

#include "log/search/key_search.h"

namespace errextract {

/// Walks a log window by window, each window the bytes its reader holds, and stops at the
/// headers whose lines may contain a key: it passes over only headers whose whole lines it has
/// seen without the key. Where it stops, the reader decides on the whole line.
///
/// In most logs the key is rarer than headers: it occurs in its own header and in few
/// messages. So the search looks for the key itself and, where it finds one, for the line it
/// is in; a header without the key costs no more than its bytes. Where the key's bytes are
/// common, it goes header by header for a while instead.
class KeyedHeaderSearch {
 public:
  /// Searches for `key`'s headers; `key` must outlive this object and have its table.
  explicit KeyedHeaderSearch(KeySearch& key);

  /// The next window begins a line, which may be a header: the position after a line end, or
  /// the log's start.
  void restart() { window_starts_line_ = true; }

  /// What the search of one window found.
  struct Stop {
    /// The start of the first header in the window whose line holds the key, or runs on past
    /// the window; null when there is none.
    const char* header;
    /// When `header` is null: the first byte that the next window must begin with (the bytes
    /// before it need not be held again), at most the window's end.
    const char* keep;
  };

  /// Searches the window [begin, end). `begin` is the log's start, or a line's after
  /// `restart()`, or else where the last call said to keep from, the same bytes there.
  Stop search(const char* begin, const char* end);

 private:
  /// The window's search by the key's occurrences, from `position` in the line that begins at
  /// `line` (null: a line known to need no look); ends with the window's last line, or stops
  /// when that gets dearer than the bytes it passes.
  Stop search_by_key(const char* position, const char* line, const char* end);
  /// The window's search header by header from `position`, in the line that begins at `line`
  /// (null, as above).
  Stop search_by_header(const char* position, const char* line, const char* end);
  /// The window's end, reached without a stop: `line` is the start of the line holding
  /// `looked_back`, or null, and no newline lies in [`looked_back`, `end`) but for those that
  /// the search has to find.
  Stop last_line(const char* looked_back, const char* line, const char* end);
  /// Where the line that begins at `line` (null: none to look at) stops the window's search:
  /// there, when it is a header; and before it, for the next window to begin with it, when the
  /// window ends within its marker. Nullopt for any other line.
  std::optional<Stop> stop_at_line(const char* line, const char* end);
  /// True when the line [line, line_end), its line end but the newline included, contains the
  /// key: a key that ends in a carriage return may stop the search at a header it is not in.
  bool line_holds_key(const char* line, const char* line_end);

  /// The key, and its search within a line.
  KeySearch& key_;
  /// True when the next window's first byte begins a line; false when it is in a line known to
  /// need no look (no header, or one without the key).
  bool window_starts_line_ = true;
  /// Bytes of the key's first and last compared in vain, or of lines passed, that the search by
  /// the key may still spend before it hands over; it earns one for each byte it passes, up to
  /// a bound, so that its cost stays within a small multiple of the log's length.
  std::ptrdiff_t budget_;
  /// Bytes still to be searched header by header before the key's occurrences are tried again.
  std::ptrdiff_t header_bytes_left_ = 0;
};

}  // namespace errextract

#endif  // ERREXTRACT_LOG_SEARCH_KEYED_HEADER_SEARCH_H_
