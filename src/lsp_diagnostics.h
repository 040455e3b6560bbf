// The compiler's messages as the protocol's diagnostics: places counted in the characters of the
// document's own lines.
#ifndef ERREXTRACT_LSP_DIAGNOSTICS_H_
#define ERREXTRACT_LSP_DIAGNOSTICS_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp_protocol.h"
#include "messages.h"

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
/// `largest_document` bytes, else none (a FIFO, a device, a file that cannot be read).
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

/// The protocol's count of the first `byte` bytes of `line`: UTF-16 code units (a character
/// outside the Basic Multilingual Plane is two), or bytes. `byte` is at most `line.size()`.
int character_offset(std::string_view line, std::size_t byte, protocol::PositionEncoding encoding);

/// The protocol's form of `messages`, those of the document `file` whose text is `text`: each
/// from its column to the end of the word there (the whole line when it has no column), with
/// columns past the end of their line taken as its end; notes as information; the chain as
/// related information, whose places in other files are counted in those files' characters
/// where `other_files` can read them, and keep the compiler's column otherwise.
std::vector<protocol::Diagnostic> protocol_diagnostics(const std::vector<Message>& messages,
                                                       std::string_view file, std::string_view text,
                                                       protocol::PositionEncoding encoding,
                                                       FileLines& other_files);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_DIAGNOSTICS_H_
