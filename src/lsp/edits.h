// Diagnostics carried through a document's edits, so that they stay on the lines the build
// meant until the next build: the lines inserted or removed above one move it, and an edit of
// its own lines takes it away (Visual Studio's rule for a build's errors).
#ifndef ERREXTRACT_LSP_EDITS_H_
#define ERREXTRACT_LSP_EDITS_H_

#include <string_view>
#include <vector>

#include "lsp/diagnostics.h"
#include "lsp/protocol.h"

namespace errextract {

/// Carries `diagnostics` of the document `uri` through `change`, made to its text. A change of
/// the whole text removes them all. Otherwise the lines the change touches are those from its
/// range's first line to its last, but that a change made of whole lines (its range from a
/// line's start to a line's start, its text empty or ending a line) touches only the lines it
/// replaces. A diagnostic whose range meets a touched line is removed; one below them moves by
/// as many lines as the change added or took away, and so do its related locations in the
/// document that lie below them. A fix with an edit on a touched line is removed; the edits of
/// the others below them move too.
void carry_through(const protocol::TextDocumentContentChangeEvent& change, std::string_view uri,
                   std::vector<DiagnosticWithFixes>& diagnostics);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_EDITS_H_
