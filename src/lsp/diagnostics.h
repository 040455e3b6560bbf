// The compiler's messages as the protocol's diagnostics: places counted in the characters of the
// document's own lines.
#ifndef ERREXTRACT_LSP_DIAGNOSTICS_H_
#define ERREXTRACT_LSP_DIAGNOSTICS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/messages.h"
#include "diagnostics/text_lines.h"
#include "lsp/protocol.h"

namespace errextract {

/// The protocol's count of the first `byte` bytes of `line`: UTF-16 code units (a character
/// outside the Basic Multilingual Plane is two), or bytes. `byte` is at most `line.size()`.
int character_offset(std::string_view line, std::size_t byte, protocol::PositionEncoding encoding);

/// The text that a document's diagnostics are placed in.
struct DocumentText {
  std::string text;
  /// True when `text` is what the file itself holds, not read through a link: only then may a
  /// fix edit it, since an edit made through a link changes the file it leads to.
  bool own = false;
};

/// The document at `path` as the compiler saw it: the file as saved, read as
/// `platform::read_regular_file` reads it, never through a link; where that cannot be read,
/// `fallback` (the client's text), which is not the file's own.
DocumentText document_text(const std::filesystem::path& path, std::string fallback);

/// A fix that the compiler proposed for a diagnostic: its edits, in the diagnostic's document,
/// are made together.
struct DiagnosticFix {
  std::string title;
  std::vector<protocol::TextEdit> edits;
};

/// A diagnostic as the server keeps it: the protocol's, with the fixes that the server answers
/// code actions with, which the diagnostic's JSON does not carry.
struct DiagnosticWithFixes : protocol::Diagnostic {
  std::vector<DiagnosticFix> fixes;
};

/// The diagnostics of the document `uri`, as the log reader hands them to the server.
struct DocumentDiagnostics {
  std::string uri;
  std::vector<DiagnosticWithFixes> diagnostics;
  /// For an open document, the line hashes (`line_hashes`) of the text its diagnostics are
  /// placed in, which the server follows the client's edits from; empty otherwise.
  std::vector<std::uint64_t> base = {};
};

/// The protocol's diagnostics of `diagnostics`, without their fixes, as the JSON array that a
/// publication carries.
protocol::json published_json(const std::vector<DiagnosticWithFixes>& diagnostics);

/// The protocol's form of `messages`, those of the document `file` whose text is `text`: each
/// over its `diagnostic_span`, with the fixes that hold in the text (`current_fixes`) when it
/// is the file's own, none otherwise; notes as information; the chain as
/// related information, whose places in other files are counted in those files' characters
/// where `other_files` can read them, and keep the compiler's column otherwise.
std::vector<DiagnosticWithFixes> protocol_diagnostics(const std::vector<Message>& messages,
                                                      std::string_view file,
                                                      const DocumentText& text,
                                                      protocol::PositionEncoding encoding,
                                                      FileLines& other_files);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_DIAGNOSTICS_H_
