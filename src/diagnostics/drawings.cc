/*
 * Turns what the compilers draw into edits and ranges. `parse_gutter` cuts a line into its kind
 * and the text after the bar, so that quote, marks and fix-it line share one count of columns;
 * `caret_run` and `read_fix_line` rely on that to match what stands above and below.
 * `read_fix_line` has to infer from the drawing whether a hint inserts, replaces or deletes, and
 * gives up on the whole line when it cannot tell. `parse_fix_it` reads the parseable form, where
 * the range is written out.
 */
#include "diagnostics/drawings.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "diagnostics/compiler_lines.h"
#include "diagnostics/display_width.h"

namespace errextract {

namespace {

bool all_of_text(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool is_punctuation(char c) {
  return c != ' ' && !is_name_byte(c);
}

// The text of a parseable fix-it line's string, `"..."` at the front of `text`, which it takes
// off: the compilers escape '\\', '"', newlines and tabs, and write other bytes that do not
// print as three octal digits.
std::optional<std::string> take_escaped_string(std::string_view& text) {
  // The opening quote is gone from `text` even when the closing one is missing and nullopt is
  // returned.
  if (!take_prefix(text, "\"")) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      text.remove_prefix(at + 1);
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++at == text.size()) {
      break;
    }
    const char escaped = text[at];
    if (escaped == 'n') {
      value += '\n';
    } else if (escaped == 't') {
      value += '\t';
    } else if (escaped >= '0' && escaped <= '7') {
      int code = 0;
      const std::size_t first = at;
      for (; at < text.size() && at < first + 3 && text[at] >= '0' && text[at] <= '7'; ++at) {
        code = code * 8 + (text[at] - '0');
      }
      // The loop stops one past the last digit, and the outer loop steps on again. "\303\251" thus
      // gives the two bytes C3 and A9.
      --at;
      value += static_cast<char>(code & 0xFF);
    } else {
      value += escaped;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_name_byte(char c) {
  // `char` may be signed, and then a byte from 0x80 up would be negative without the cast.
  return is_ascii_word_byte(c) || static_cast<unsigned char>(c) >= 0x80;
}

bool is_mark(char c) {
  return c == '~' || c == '^';
}

bool is_marks_line(std::string_view text) {
  return text.find_first_not_of(" ~^") == std::string_view::npos &&
         text.find_first_of("~^") != std::string_view::npos;
}

std::optional<GutterLine> parse_gutter(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  // A gutter begins with a blank, so a line that starts at once with other text is none.
  if (at == 0 || at == std::string_view::npos) {
    return std::nullopt;
  }
  GutterLine gutter{GutterLine::Kind::under, 0, 0, {}};
  std::string_view rest = line.substr(at);
  if (take_prefix(rest, "+++ |+")) {
    gutter.kind = GutterLine::Kind::inserted;
    // `rest` starts after "|+", so the bar is two bytes before it: in "  +++ |+code" it is at
    // index 6.
    gutter.bar = line.size() - rest.size() - 2;
    gutter.text = rest;
    return gutter;
  }
  if (is_digit(rest.front())) {
    const std::optional<int> number = take_number(rest);
    if (!number || !take_prefix(rest, " ")) {
      return std::nullopt;
    }
    gutter.kind = GutterLine::Kind::quote;
    gutter.line = *number;
  }
  if (!rest.starts_with('|')) {
    return std::nullopt;
  }
  gutter.bar = line.size() - rest.size();
  rest.remove_prefix(1);
  // An empty quoted line may end at the bar itself.
  if (!rest.empty() && !take_prefix(rest, " ")) {
    return std::nullopt;
  }
  gutter.text = rest;
  return gutter;
}

std::optional<std::pair<int, int>> caret_run(std::string_view marks, const Location& place) {
  std::size_t caret = marks.find('^');
  const auto at_column = static_cast<std::size_t>(std::max(place.column - 1, 0));
  // The marks may hold several carets, so one at the message's own column is preferred to the
  // first.
  if (place.unit == ColumnUnit::display && at_column < marks.size() && marks[at_column] == '^') {
    caret = at_column;
  }
  if (caret == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t start = caret;
  std::size_t end = caret + 1;
  while (start > 0 && is_mark(marks[start - 1])) {
    --start;
  }
  while (end < marks.size() && is_mark(marks[end])) {
    ++end;
  }
  // In "  ~~^~" the run goes from index 2 up to 6, which gives columns [3, 7).
  return std::pair{static_cast<int>(start) + 1, static_cast<int>(end) + 1};
}

std::optional<std::vector<Edit>> read_fix_line(const Quote& quote, std::string_view marks,
                                               std::string_view fixes, const std::string& file) {
  std::vector<Edit> edits;
  const std::string_view text = quote.text;
  // An offset from 0; a column past the end of the quote gives one greater than `text.size()`.
  const auto byte_at = [&](int column) {
    return static_cast<std::size_t>(byte_column(text, column, ColumnUnit::display) - 1);
  };
  const auto edit = [&](int column, int end_column, std::string_view replacement) {
    edits.push_back({file, quote.line, column, quote.line, end_column, ColumnUnit::display,
                     std::string(replacement)});
  };
  // Each run of text stands at the column that it changes: a run of '-' under text deletes it
  // (GCC), any other run is inserted there or replaces what is there, as the line reads.
  for (std::size_t at = fixes.find_first_not_of(' '); at != std::string_view::npos;
       at = fixes.find_first_not_of(' ', at)) {
    // One blank between two runs may be two hints or one hint's own blank ("unsigned int"):
    // the drawing does not say which.
    if (at >= 2 && fixes[at - 1] == ' ' && fixes[at - 2] != ' ') {
      return std::nullopt;
    }
    const std::size_t end = std::min(fixes.find(' ', at), fixes.size());
    const std::string_view hint = fixes.substr(at, end - at);
    const int column = static_cast<int>(at) + 1;
    const std::size_t start = byte_at(column);
    at = end;
    if (start > text.size()) {
      // Past the line's end and not just after it: not a place of this line.
      return std::nullopt;
    }
    // There is nothing here to replace or delete, so the hint is an insertion, an edit whose two
    // columns are equal. Tested before the '-' run, which deletes only when it stands under text.
    if (start == text.size() || text[start] == ' ') {
      edit(column, column, hint);
      continue;
    }
    if (hint.find_first_not_of('-') == std::string_view::npos) {
      const std::size_t deleted_end = byte_at(column + static_cast<int>(hint.size()));
      if (deleted_end > text.size()) {
        return std::nullopt;
      }
      edit(column, column + static_cast<int>(hint.size()), "");
      continue;
    }
    // What a replacement would replace: the marked run from here, else the name or the one
    // character here.
    const bool marked = static_cast<std::size_t>(column - 1) < marks.size() &&
                        is_mark(marks[static_cast<std::size_t>(column - 1)]);
    std::size_t replaced_end = start + 1;
    if (marked) {
      std::size_t mark_end = static_cast<std::size_t>(column - 1);
      while (mark_end < marks.size() && is_mark(marks[mark_end])) {
        ++mark_end;
      }
      // Under "int colour;" with marks at columns 5 to 10, a hint at column 5 would replace bytes
      // 4 up to 10, "colour".
      replaced_end = std::min(byte_at(static_cast<int>(mark_end) + 1), text.size());
    } else if (is_name_byte(text[start])) {
      while (replaced_end < text.size() && is_name_byte(text[replaced_end])) {
        ++replaced_end;
      }
    }
    const std::string_view replaced = text.substr(start, replaced_end - start);
    // Like must replace like: a name a name, punctuation punctuation, as "->" for "."; or the hint
    // repeats the old text at its end, as "std::string" does for "string".
    const bool replaces =
        replaced != hint &&
        ((all_of_text(hint, is_name_byte) && all_of_text(replaced, is_name_byte)) ||
         (all_of_text(hint, is_punctuation) && all_of_text(replaced, is_punctuation)) ||
         (hint.size() > replaced.size() && hint.ends_with(replaced)));
    // An insertion that would run into a name on either side would make one name of two.
    const bool inserts =
        !(start > 0 && is_name_byte(text[start - 1]) && is_name_byte(hint.front())) &&
        !(is_name_byte(hint.back()) && is_name_byte(text[start]));
    // Where both readings fit, the marks decide: ';' under a marked ')' replaces it, under an
    // unmarked one it is inserted before it. An unmarked "color" under "colour" cannot be inserted
    // without joining the two names, so it replaces.
    if (replaces && (marked || !inserts)) {
      edit(column, display_column_of_byte(text, replaced_end), hint);
    } else if (inserts) {
      edit(column, column, hint);
    } else {
      // Edits already read from this line are dropped too, so a fix is not offered in part.
      return std::nullopt;
    }
  }
  return edits;
}

std::optional<Edit> parse_fix_it(std::string_view line) {
  std::string_view rest = line;
  if (!take_prefix(rest, "fix-it:")) {
    return std::nullopt;
  }
  Edit edit;
  std::optional<std::string> file = take_escaped_string(rest);
  if (!file || file->empty() || !take_prefix(rest, ":{")) {
    return std::nullopt;
  }
  int* const numbers[] = {&edit.line, &edit.column, &edit.end_line, &edit.end_column};
  // Each separator follows the number of the same index, so "1:2-1:3}:" is read in one loop.
  constexpr std::string_view separators[] = {":", "-", ":", "}:"};
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> number = take_number(rest);
    if (!number || *number < 1 || !take_prefix(rest, separators[i])) {
      return std::nullopt;
    }
    *numbers[i] = *number;
  }
  std::optional<std::string> text = take_escaped_string(rest);
  // Equal ends are allowed and mean an insertion, and an empty text means a deletion; only a range
  // that ends before it starts is refused.
  if (!text || !rest.empty() || edit.end_line < edit.line ||
      (edit.end_line == edit.line && edit.end_column < edit.column)) {
    return std::nullopt;
  }
  edit.file = std::move(*file);
  edit.unit = ColumnUnit::bytes;
  edit.text = std::move(*text);
  return edit;
}

}  // namespace errextract
