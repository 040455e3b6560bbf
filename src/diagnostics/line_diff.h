// A line diff between the text the compiler saw (the base) and a client's current text, so
// that a message can be shown where its line is now, and hidden while that line differs.
#ifndef ERREXTRACT_DIAGNOSTICS_LINE_DIFF_H_
#define ERREXTRACT_DIAGNOSTICS_LINE_DIFF_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace errextract {

/// One hash for each line of `text`, in order. Lines end at '\n'; a '\r' just before it is part
/// of the line end, not of the line's text, so a line reads the same with either line end. The
/// last line, without '\n', counts too, even when empty: an empty text has one empty line, and
/// a text ending in '\n' one empty line after it, as the protocol counts lines.
std::vector<std::uint64_t> line_hashes(std::string_view text);

/// Which lines of a base text a diff keeps unchanged in the current text, and where they are.
class LineMap {
 public:
  /// The map from the lines hashed in `base` to those hashed in `current` (by `line_hashes`):
  /// the most lines common to both in the same order, as far as a bounded cost finds them. Lines
  /// with equal hashes are taken for equal lines. Linear in the lines for one edit (the common
  /// beginning and end are passed over first); for any texts, about 32 million steps and
  /// 8 MiB beside the map at most: past that, the lines not matched yet count as changed. Every
  /// line it keeps has the hash of the line it is kept as, and the kept lines keep their order.
  /// Lines past the first 2^32 - 1 of either text count as changed.
  LineMap(std::span<const std::uint64_t> base, std::span<const std::uint64_t> current);

  /// The line (from 0) in the current text of the base line `base_line` (from 0), when the
  /// diff keeps it unchanged; nothing when it was changed or removed, or is past the base's
  /// last line.
  std::optional<std::uint32_t> current_line(std::uint32_t base_line) const;

  /// True when every base line from `first` to `last` (from 0, both included) is kept, and
  /// they follow each other in the current text with no line inserted between them: so a
  /// range over them reads as it did. False when `first` is after `last` or `last` is past the
  /// base's last line.
  bool keeps(std::uint32_t first, std::uint32_t last) const;

  /// How many lines the base has (as many as the hashes it was built from, up to 2^32 - 1).
  std::uint32_t base_lines() const { return static_cast<std::uint32_t>(current_.size()); }

 private:
  /// For each base line, its current line, or `changed`.
  std::vector<std::uint32_t> current_;
  static constexpr std::uint32_t changed = UINT32_MAX;
};

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_LINE_DIFF_H_
