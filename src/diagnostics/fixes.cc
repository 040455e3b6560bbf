/*
 * Checks what a compiler drew under a message against the file's lines as they are now, and turns
 * it into byte spans and titled edits. `current_fixes` takes each fix through `current_edit`,
 * which wants a matching quote for every changed line, then sorts the edits, rejects overlaps,
 * makes a title and drops repeats. One edit that fails takes its whole fix with it.
 * `diagnostic_span` uses the drawn marks only while the quote still matches, and otherwise works
 * from the message's column. Nothing is kept between calls.
 */
#include "diagnostics/fixes.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/ascii_case.h"
#include "diagnostics/display_width.h"

namespace errextract {

namespace {

// A quote of `number` in `file` among `quotes`; null when the compiler quoted no such line.
const Quote* quote_of(const std::vector<Quote>& quotes, std::string_view file, int number) {
  for (const Quote& quote : quotes) {
    if (quote.line == number && same_file(quote.file, file)) {
      return &quote;
    }
  }
  return nullptr;
}

// `edit` in bytes of `lines`, when every line it changes reads as quoted and its places lie
// within their lines.
std::optional<CurrentEdit> current_edit(const Edit& edit, const Message& message,
                                        const TextLines& lines) {
  // The line range is checked first, since the loop and the two lookups below index `lines` with
  // these numbers.
  if (edit.line < 1 || edit.end_line < edit.line || edit.end_line > lines.count()) {
    return std::nullopt;
  }
  // An edit that ends at a line's start leaves that line as it is.
  const int last_changed =
      edit.end_line > edit.line && edit.end_column == 1 ? edit.end_line - 1 : edit.end_line;
  for (int number = edit.line; number <= last_changed; ++number) {
    const Quote* quote = quote_of(message.quotes, edit.file, number);
    if (quote == nullptr || !reads_as_quoted(lines.line(number), quote->text)) {
      return std::nullopt;
    }
  }
  const std::string_view first = lines.line(edit.line);
  const std::string_view last = lines.line(edit.end_line);
  CurrentEdit current{{edit.line, byte_column(first, edit.column, edit.unit), edit.end_line,
                       byte_column(last, edit.end_column, edit.unit)},
                      edit.text};
  // One past the last byte is a valid place: on a line of 10 bytes, column 11 is where text is
  // appended. On a single line the end may equal the start, an insertion, but not come before it.
  if (current.span.column < 1 || current.span.column > static_cast<int>(first.size()) + 1 ||
      current.span.end_column < 1 || current.span.end_column > static_cast<int>(last.size()) + 1 ||
      (current.span.line == current.span.end_line &&
       current.span.end_column < current.span.column)) {
    return std::nullopt;
  }
  return current;
}

// What `edit` replaces in `lines`.
std::string replaced_text(const CurrentEdit& edit, const TextLines& lines) {
  std::string text;
  // An edit from 2:4 to 3:3 over "int x" and "  y" takes " x" from the first line, a newline, then
  // two spaces from the second. Lines between the first and last are taken whole.
  for (int number = edit.span.line; number <= edit.span.end_line; ++number) {
    std::string_view line = lines.line(number);
    const std::size_t from = number == edit.span.line ? edit.span.column - 1 : 0;
    const std::size_t to = number == edit.span.end_line ? edit.span.end_column - 1 : line.size();
    // An insertion has `to` equal to `from` and yields an empty text, by which `title_of` knows
    // it.
    text += line.substr(std::min(from, line.size()), to > from ? to - from : 0);
    if (number < edit.span.end_line) {
      text += '\n';
    }
  }
  return text;
}

// A text as a title shows it: on one line, without the newline that ends an inserted line.
std::string shown(std::string_view text) {
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  std::string one_line(text);
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  return "'" + one_line + "'";
}

std::string title_of(const std::vector<CurrentEdit>& edits, const TextLines& lines) {
  enum class Kind { insert, replace, remove };
  std::string title;
  std::optional<Kind> previous;
  for (const CurrentEdit& edit : edits) {
    const std::string replaced = replaced_text(edit, lines);
    // The replaced text is tested first, so an edit that neither removes nor adds anything counts
    // as an insertion.
    const Kind kind = replaced.empty()    ? Kind::insert
                      : edit.text.empty() ? Kind::remove
                                          : Kind::replace;
    // "Insert '(' and ')'", "Replace with '->' and insert ';'".
    if (previous) {
      title += " and ";
    }
    // The verb is written only when the kind changes, so two insertions in a row share one
    // "insert".
    if (previous != kind) {
      const char* verb = kind == Kind::insert   ? "insert "
                         : kind == Kind::remove ? "delete "
                                                : "replace with ";
      title += verb;
    }
    title += shown(kind == Kind::remove ? replaced : edit.text);
    previous = kind;
  }
  if (!title.empty()) {
    // Holds because a title that is not empty begins with one of the lowercase ASCII verbs above.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
  }
  return title;
}

}  // namespace

bool operator==(const ByteSpan& a, const ByteSpan& b) {
  return std::tie(a.line, a.column, a.end_line, a.end_column) ==
         std::tie(b.line, b.column, b.end_line, b.end_column);
}

ByteSpan diagnostic_span(const Location& location, const Quote* quote, const TextLines& lines) {
  const std::string_view line = lines.line(location.line);
  const int size = static_cast<int>(line.size());
  int column = location.column;
  ColumnUnit unit = location.unit;
  if (quote != nullptr && reads_as_quoted(line, quote->text)) {
    const int start = byte_column(line, quote->mark_start, ColumnUnit::display);
    const int end = byte_column(line, quote->mark_end, ColumnUnit::display);
    // A caret alone marks where a name or a sign begins, which the word rule finds whole.
    if (quote->mark_end - quote->mark_start > 1) {
      return {location.line, std::min(start, size + 1), location.line, std::min(end, size + 1)};
    }
    // The caret's place takes over from the message's column, and the unit changes with it because
    // `start` is already a byte column.
    column = start;
    unit = ColumnUnit::bytes;
  }
  if (column <= 0) {
    return {location.line, 1, location.line, size + 1};
  }
  // A column past the line's end, which a stale or hostile log may hold, is its end.
  const auto start =
      std::min(static_cast<std::size_t>(byte_column(line, column, unit) - 1), line.size());
  // In "foo+bar", column 5 gives `start` 4 and `end` 7, so the span is columns 5 to 8. Column 4
  // stands on '+', where the word is empty and the step below takes that one byte.
  std::size_t end = start;
  while (end < line.size() && is_ascii_word_byte(line[end])) {
    ++end;
  }
  if (end == start && end < line.size()) {
    ++end;
  }
  return {location.line, static_cast<int>(start) + 1, location.line, static_cast<int>(end) + 1};
}

std::vector<CurrentFix> current_fixes(const Message& message, std::string_view file,
                                      const TextLines& lines) {
  std::vector<CurrentFix> fixes;
  std::vector<std::string> reasons;
  for (const Fix& fix : message.fixes) {
    std::vector<CurrentEdit> edits;
    for (const Edit& edit : fix.edits) {
      // An edit may also name the file as the message itself does, which can differ from the
      // spelling in `file`.
      if (!same_file(edit.file, file) && !same_file(edit.file, message.location.file)) {
        break;
      }
      std::optional<CurrentEdit> current = current_edit(edit, message, lines);
      if (!current) {
        break;
      }
      edits.push_back(std::move(*current));
    }
    // A count that falls short means the loop stopped at an edit that no longer holds; the edits
    // belong together, so none is offered alone.
    if (edits.size() != fix.edits.size()) {
      continue;
    }
    // Returns references into `edit`, which stay valid while the two edits are compared.
    const auto start = [](const CurrentEdit& edit) {
      return std::tie(edit.span.line, edit.span.column);
    };
    std::stable_sort(edits.begin(), edits.end(), [&](const CurrentEdit& a, const CurrentEdit& b) {
      return start(a) < start(b);
    });
    // Once sorted, checking neighbours is enough. Ends are exclusive, so 3:5-3:8 followed by an
    // insertion at 3:8 passes, while two insertions at the same place have equal spans and are
    // refused, their order being ambiguous.
    const bool overlap =
        std::adjacent_find(edits.begin(), edits.end(),
                           [](const CurrentEdit& a, const CurrentEdit& b) {
                             return std::tie(b.span.line, b.span.column) <
                                        std::tie(a.span.end_line, a.span.end_column) ||
                                    (a.span == b.span);
                           }) != edits.end();
    if (overlap) {
      continue;
    }
    // Braced initializers run left to right, so the title is made before `edits` is moved from.
    CurrentFix current{title_of(edits, lines), std::move(edits)};
    const bool known = std::any_of(fixes.begin(), fixes.end(), [&](const CurrentFix& other) {
      return other.edits.size() == current.edits.size() &&
             std::equal(other.edits.begin(), other.edits.end(), current.edits.begin(),
                        [](const CurrentEdit& a, const CurrentEdit& b) {
                          return a.span == b.span && a.text == b.text;
                        });
    });
    if (!known) {
      fixes.push_back(std::move(current));
      // Pushed together with the fix, so that `reasons[i]` belongs to `fixes[i]`.
      reasons.push_back(fix.reason);
    }
  }
  // Two fixes that read alike are told apart by what their notes say.
  std::vector<bool> alike;
  // Settled for all fixes before a title changes: once the first of a pair had its reason added,
  // the second would no longer find its twin.
  for (const CurrentFix& fix : fixes) {
    alike.push_back(std::count_if(fixes.begin(), fixes.end(), [&](const CurrentFix& other) {
                      return other.title == fix.title;
                    }) > 1);
  }
  for (std::size_t index = 0; index < fixes.size(); ++index) {
    if (alike[index] && !reasons[index].empty()) {
      fixes[index].title += ": " + reasons[index];
    }
  }
  return fixes;
}

}  // namespace errextract
