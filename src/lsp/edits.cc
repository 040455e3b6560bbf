#include "lsp/edits.h"

#include <algorithm>

namespace errextract {

void carry_through(const protocol::TextDocumentContentChangeEvent& change, std::string_view uri,
                   std::vector<DiagnosticWithFixes>& diagnostics) {
  if (!change.range) {
    diagnostics.clear();
    return;
  }
  const protocol::Range& range = *change.range;
  const int added = static_cast<int>(std::count(change.text.begin(), change.text.end(), '\n'));
  const int shift = added - (range.end.line - range.start.line);
  const bool whole_lines = range.start.character == 0 && range.end.character == 0 &&
                           range.end.line > range.start.line &&
                           (change.text.empty() || change.text.back() == '\n');
  // A change of whole lines leaves its last line, where the next one starts, as it was.
  const int first_touched = range.start.line;
  const int last_touched = whole_lines ? range.end.line - 1 : range.end.line;
  // A pure insertion of whole lines at a line's start touches no line at all.
  const bool inserts_lines = range.start.line == range.end.line && range.start.character == 0 &&
                             range.end.character == 0 && !change.text.empty() &&
                             change.text.back() == '\n';
  const auto touched = [&](const protocol::Range& place) {
    return !inserts_lines && place.start.line <= last_touched && place.end.line >= first_touched;
  };
  const auto below = [&](const protocol::Range& place) {
    return inserts_lines ? place.start.line >= range.start.line : place.start.line > last_touched;
  };
  const auto move = [&](protocol::Range& place) {
    place.start.line += shift;
    place.end.line += shift;
  };
  std::erase_if(diagnostics,
                [&](const DiagnosticWithFixes& diagnostic) { return touched(diagnostic.range); });
  for (DiagnosticWithFixes& diagnostic : diagnostics) {
    if (below(diagnostic.range)) {
      move(diagnostic.range);
    }
    // A fix is made against the lines as the compiler saw them: an edit of one is its end.
    std::erase_if(diagnostic.fixes, [&](const DiagnosticFix& fix) {
      return std::any_of(fix.edits.begin(), fix.edits.end(),
                         [&](const protocol::TextEdit& edit) { return touched(edit.range); });
    });
    for (DiagnosticFix& fix : diagnostic.fixes) {
      for (protocol::TextEdit& edit : fix.edits) {
        if (below(edit.range)) {
          move(edit.range);
        }
      }
    }
    for (protocol::DiagnosticRelatedInformation& related : diagnostic.related_information) {
      if (related.location.uri == uri && below(related.location.range)) {
        move(related.location.range);
      }
    }
  }
}

}  // namespace errextract
