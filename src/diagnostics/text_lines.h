// The lines of a text, and of files as they are on disk, found once for many places in them.
#ifndef ERREXTRACT_DIAGNOSTICS_TEXT_LINES_H_
#define ERREXTRACT_DIAGNOSTICS_TEXT_LINES_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace errextract {

/// The lines of a text, each found once, so that many places in it cost one pass.
class TextLines {
 public:
  /// Indexes `text`, which must outlive this object.
  explicit TextLines(std::string_view text);

  /// The line `number` (from 1) without its line end (LF, or CR LF); empty past the end.
  std::string_view line(int number) const;

  /// How many lines there are: one more than the newlines.
  int count() const { return static_cast<int>(starts_.size()); }

 private:
  std::string_view text_;
  /// Where each line begins in `text_`.
  std::vector<std::size_t> starts_;
};

/// The most of a file that is read for its lines: past that, a document's text is the client's,
/// and a related place keeps the compiler's column.
inline constexpr std::size_t largest_document = 16 * 1024 * 1024;

/// The lines of files as they are on disk, each read once: a regular file of at most
/// `largest_document` bytes, else none (a FIFO, a device, a file reached through a link, a file
/// that cannot be read).
class FileLines {
 public:
  /// The lines of `file`; null when it cannot be read.
  const TextLines* of(const std::string& file);

 private:
  struct File {
    std::string text;
    std::optional<TextLines> lines;
  };
  std::map<std::string, File> files_;
};

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_TEXT_LINES_H_
