// A document's text kept as the client edits it, one change of a didChange at a time.
#ifndef ERREXTRACT_LSP_TEXT_CHANGES_H_
#define ERREXTRACT_LSP_TEXT_CHANGES_H_

#include <string>

#include "base/result.h"
#include "lsp/protocol.h"

namespace errextract {

/// Applies `change` to `text`, with its positions counted in `encoding`. A change without a
/// range replaces the whole text. Otherwise its range's positions are taken as the protocol
/// says: lines from 0, ended by '\n' (or "\r\n", whose '\r' is part of the line end); a
/// character past a line's end means that end; a line past the last means the text's end; a
/// character inside one (between a UTF-16 surrogate pair's units, or among a UTF-8
/// sequence's bytes) means its start. A failure, with `text` unchanged, for a position that is
/// negative or a range that starts after it ends. Linear in the text's length, whatever the
/// positions.
Result<void> apply_change(std::string& text, const protocol::TextDocumentContentChangeEvent& change,
                          protocol::PositionEncoding encoding);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_TEXT_CHANGES_H_
