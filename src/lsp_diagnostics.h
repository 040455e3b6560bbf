// The compiler's messages as the protocol's diagnostics: places counted in the characters of the
// document's own lines.
#ifndef ERREXTRACT_LSP_DIAGNOSTICS_H_
#define ERREXTRACT_LSP_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "lsp_protocol.h"
#include "messages.h"
#include "text_lines.h"

namespace errextract {

/// The protocol's count of the first `byte` bytes of `line`: UTF-16 code units (a character
/// outside the Basic Multilingual Plane is two), or bytes. `byte` is at most `line.size()`.
int character_offset(std::string_view line, std::size_t byte, protocol::PositionEncoding encoding);

/// The protocol's form of `messages`, those of the document `file` whose text is `text`: each
/// over its `diagnostic_span`, with the fixes that hold in the text (`current_fixes`); notes
/// as information; the chain as
/// related information, whose places in other files are counted in those files' characters
/// where `other_files` can read them, and keep the compiler's column otherwise.
std::vector<protocol::Diagnostic> protocol_diagnostics(const std::vector<Message>& messages,
                                                       std::string_view file, std::string_view text,
                                                       protocol::PositionEncoding encoding,
                                                       FileLines& other_files);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_DIAGNOSTICS_H_
