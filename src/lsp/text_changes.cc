#include "lsp/text_changes.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace errextract {
namespace {

/// The bytes of the character that starts at `at`, as its first byte says, but no further than
/// `end`: a byte that starts no UTF-8 sequence is a character of its own.
std::size_t character_bytes(std::string_view text, std::size_t at, std::size_t end) {
  const auto first = static_cast<unsigned char>(text[at]);
  std::size_t bytes = 1;
  if (first >= 0xf0 && first < 0xf8) {
    bytes = 4;
  } else if (first >= 0xe0 && first < 0xf0) {
    bytes = 3;
  } else if (first >= 0xc0 && first < 0xe0) {
    bytes = 2;
  }
  return std::min(bytes, end - at);
}

/// Where `position` (not negative) lies in `text`, in bytes, by the rules of `apply_change`.
std::size_t byte_offset(std::string_view text, const protocol::Position& position,
                        protocol::PositionEncoding encoding) {
  std::size_t line_start = 0;
  for (std::int64_t line = 0; line < position.line; ++line) {
    const std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) {
      return text.size();
    }
    line_start = line_end + 1;
  }
  std::size_t line_end = std::min(text.find('\n', line_start), text.size());
  if (line_end > line_start && line_end < text.size() && text[line_end - 1] == '\r') {
    --line_end;
  }
  std::int64_t units_left = position.character;
  std::size_t at = line_start;
  while (at < line_end && units_left > 0) {
    const std::size_t bytes = character_bytes(text, at, line_end);
    // Only a 4-byte character is beyond the basic plane: two UTF-16 units.
    const std::int64_t units = encoding == protocol::PositionEncoding::utf8 ? bytes
                               : bytes == 4                                 ? 2
                                                                            : 1;
    if (units > units_left) {
      break;
    }
    units_left -= units;
    at += bytes;
  }
  return at;
}

}  // namespace

Result<void> apply_change(std::string& text, const protocol::TextDocumentContentChangeEvent& change,
                          protocol::PositionEncoding encoding) {
  if (!change.range) {
    text = change.text;
    return {};
  }
  const protocol::Position& start = change.range->start;
  const protocol::Position& end = change.range->end;
  if (start.line < 0 || start.character < 0 || end.line < 0 || end.character < 0) {
    return Failure{"a change's range has a negative position"};
  }
  if (start.line > end.line || (start.line == end.line && start.character > end.character)) {
    return Failure{"a change's range starts after it ends"};
  }
  // Both positions map in order, so the start's offset is never after the end's.
  const std::size_t first = byte_offset(text, start, encoding);
  const std::size_t last = byte_offset(text, end, encoding);
  text.replace(first, last - first, change.text);
  return {};
}

}  // namespace errextract
