#include "lsp/anchors.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "diagnostics/line_diff.h"

namespace errextract {
namespace {

/// `range` of the base moved to where its lines are in the current text, when every line from
/// its first to `last` is kept, one after the other; nothing otherwise. Lines past the base's
/// last (a log may name any) go with that last line.
std::optional<protocol::Range> moved(protocol::Range range, std::int64_t last, const LineMap& map) {
  const std::int64_t first = range.start.line;
  const std::int64_t final_line = static_cast<std::int64_t>(map.base_lines()) - 1;
  if (first < 0 || last < first || final_line < 0) {
    return std::nullopt;
  }
  const auto checked_first = static_cast<std::uint32_t>(std::min(first, final_line));
  if (!map.keeps(checked_first, static_cast<std::uint32_t>(std::min(last, final_line)))) {
    return std::nullopt;
  }
  const std::int64_t shift =
      static_cast<std::int64_t>(*map.current_line(checked_first)) - checked_first;
  const std::int64_t start = range.start.line + shift;
  const std::int64_t end = range.end.line + shift;
  // Never moved out of what the protocol counts.
  if (start < 0 || end > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  range.start.line = static_cast<int>(start);
  range.end.line = static_cast<int>(end);
  return range;
}

std::optional<protocol::Range> moved(const protocol::Range& range, const LineMap& map) {
  return moved(range, range.end.line, map);
}

/// True when `edit` inserts whole lines at a line's start.
bool inserts_lines(const protocol::TextEdit& edit) {
  return edit.range.start == edit.range.end && edit.range.start.character == 0 &&
         !edit.new_text.empty() && edit.new_text.back() == '\n';
}

/// True when the lines of `current` just before or just after `line` hash as `inserted`.
bool reads_as(std::span<const std::uint64_t> current, std::int64_t line,
              std::span<const std::uint64_t> inserted) {
  const auto size = static_cast<std::int64_t>(inserted.size());
  const auto holds = [&](std::int64_t from) {
    return from >= 0 && from + size <= static_cast<std::int64_t>(current.size()) &&
           std::equal(inserted.begin(), inserted.end(), current.begin() + from);
  };
  return holds(line - size) || holds(line);
}

/// `edit` of the base placed in the current text; nothing when it cannot be, or when it
/// inserts lines that are there already.
std::optional<protocol::TextEdit> placed(protocol::TextEdit edit, const LineMap& map,
                                         std::span<const std::uint64_t> current) {
  const std::int64_t line = edit.range.start.line;
  if (line < 0) {
    return std::nullopt;
  }
  if (inserts_lines(edit)) {
    // Before its line where that is kept, otherwise after the line before it.
    std::optional<std::int64_t> point;
    if (const auto kept = map.current_line(static_cast<std::uint32_t>(line))) {
      point = *kept;
    } else if (line == 0) {
      point = 0;
    } else if (const auto before = map.current_line(static_cast<std::uint32_t>(line - 1))) {
      point = *before + 1;
    }
    std::vector<std::uint64_t> inserted = line_hashes(edit.new_text);
    // The text ends a line: the empty line after it is not one inserted.
    inserted.pop_back();
    if (!point || reads_as(current, *point, inserted)) {
      return std::nullopt;
    }
    edit.range.start.line = edit.range.end.line = static_cast<int>(*point);
    return edit;
  }
  // A range that ends at a line's start changes the lines before it only.
  const bool ends_a_line = edit.range.end.character == 0 && edit.range.end.line > line;
  std::optional<protocol::Range> range =
      moved(edit.range, edit.range.end.line - (ends_a_line ? 1 : 0), map);
  if (!range) {
    return std::nullopt;
  }
  edit.range = *range;
  return edit;
}

}  // namespace

std::vector<DiagnosticWithFixes> anchored(const std::vector<DiagnosticWithFixes>& diagnostics,
                                          std::span<const std::uint64_t> base,
                                          std::span<const std::uint64_t> current,
                                          std::string_view uri) {
  std::vector<DiagnosticWithFixes> shown;
  if (diagnostics.empty()) {
    return shown;
  }
  const LineMap map(base, current);
  for (const DiagnosticWithFixes& diagnostic : diagnostics) {
    const std::optional<protocol::Range> range = moved(diagnostic.range, map);
    if (!range) {
      continue;
    }
    DiagnosticWithFixes& kept = shown.emplace_back(diagnostic);
    kept.range = *range;
    kept.related_information.clear();
    for (const protocol::DiagnosticRelatedInformation& related : diagnostic.related_information) {
      if (related.location.uri != uri) {
        kept.related_information.push_back(related);
      } else if (const std::optional<protocol::Range> place = moved(related.location.range, map)) {
        kept.related_information.push_back({{related.location.uri, *place}, related.message});
      }
    }
    kept.fixes.clear();
    for (const DiagnosticFix& fix : diagnostic.fixes) {
      DiagnosticFix placed_fix{fix.title, {}};
      for (const protocol::TextEdit& edit : fix.edits) {
        if (std::optional<protocol::TextEdit> edit_placed = placed(edit, map, current)) {
          placed_fix.edits.push_back(std::move(*edit_placed));
        } else {
          break;
        }
      }
      if (placed_fix.edits.size() == fix.edits.size()) {
        kept.fixes.push_back(std::move(placed_fix));
      }
    }
  }
  return shown;
}

}  // namespace errextract
