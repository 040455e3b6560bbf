// The compiler's messages as the protocol's diagnostics: places counted in the characters of the
// document's own lines.
#ifndef ERREXTRACT_LSP_DIAGNOSTICS_H_
#define ERREXTRACT_LSP_DIAGNOSTICS_H_

#include <cstddef>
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

/// The protocol's count of the first `byte` bytes of `line`: UTF-16 code units (a character
/// outside the Basic Multilingual Plane is two), or bytes. `byte` is at most `line.size()`.
int character_offset(std::string_view line, std::size_t byte, protocol::PositionEncoding encoding);

/// The protocol's form of `messages`, those of the document `file` whose text is `text`: each
/// from its column to the end of the word there (the whole line when it has no column), with
/// columns past the end of their line taken as its end; notes as information; the chain as
/// related information, whose places in other files keep the compiler's column.
std::vector<protocol::Diagnostic> protocol_diagnostics(const std::vector<Message>& messages,
                                                       std::string_view file, std::string_view text,
                                                       protocol::PositionEncoding encoding);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_DIAGNOSTICS_H_
