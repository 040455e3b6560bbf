// Diagnostics anchored to the text the compiler saw: each is shown where its lines are found,
// unchanged, in the client's current text, and hidden while they differ, whatever the edits
// that led there (undo and redo, a reload from disk, one replacement over equal lines).
#ifndef ERREXTRACT_LSP_ANCHORS_H_
#define ERREXTRACT_LSP_ANCHORS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lsp/diagnostics.h"

namespace errextract {

/// What of `diagnostics`, placed in the text whose line hashes are `base`, is shown in the
/// document `uri` whose current text has the line hashes `current` (both by `line_hashes`),
/// by the line diff between the two (`LineMap`):
/// - a diagnostic is shown when every line of its range is kept, one after the other, moved to
///   where they are; hidden otherwise;
/// - a related place in `uri` is moved the same way, and dropped where its lines are not kept
///   (the diagnostic stays); places in other files stay as they are;
/// - a fix is kept when every line its edits change is kept, one after the other, and moved
///   with them; an edit that inserts whole lines at a line's start (its range empty at column
///   0, its text ending a line) changes no line: it goes where its line, or the line before,
///   is now, and the fix is dropped once the lines just before or after that point read as
///   the lines it inserts, since it was applied. A fix whose edit cannot be placed is dropped.
/// Linear in the lines for one edit; bounded as `LineMap` is for any texts.
std::vector<DiagnosticWithFixes> anchored(const std::vector<DiagnosticWithFixes>& diagnostics,
                                          std::span<const std::uint64_t> base,
                                          std::span<const std::uint64_t> current,
                                          std::string_view uri);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_ANCHORS_H_
