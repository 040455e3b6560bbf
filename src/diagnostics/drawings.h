// What GCC and Clang draw under a message: the quoted line (GCC's "  12 | code", Clang's bare
// line), the marks under it ("~~^~"), the fix-it line under those, GCC's lines to insert
// ("+++ |+code"), and the parseable fix-it lines (`fix-it:"FILE":{1:2-1:3}:"TEXT"`).
#ifndef ERREXTRACT_DIAGNOSTICS_DRAWINGS_H_
#define ERREXTRACT_DIAGNOSTICS_DRAWINGS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/message.h"

namespace errextract {

/// A byte of an identifier: ASCII letters, digits and '_', and any byte of UTF-8 past ASCII,
/// since the compilers take UTF-8 letters in names too.
bool is_name_byte(char c);

/// '~' or '^', the marks drawn under a quoted line.
bool is_mark(char c);

/// A marks line: blanks, '~' and '^', one at least of those.
bool is_marks_line(std::string_view text);

/// GCC's gutter: "   12 | code" (a quote), "      | ~~^~" (a line under one) and
/// "  +++ |+code" (a line to insert). What is after the bar, and the bar's column.
struct GutterLine {
  enum class Kind { quote, under, inserted } kind;
  int line = 0;
  std::size_t bar = 0;
  std::string_view text;
};

/// `line` as a line of GCC's gutter; nullopt when it is none.
std::optional<GutterLine> parse_gutter(std::string_view line);

/// The display columns [start, end), from 1, of the run of marks that holds the caret of a
/// message at `place` in `marks`, drawn under the quote of `place`'s line: GCC's caret is at the
/// message's display column, Clang draws one. Nullopt when `marks` hold no caret.
std::optional<std::pair<int, int>> caret_run(std::string_view marks, const Location& place);

/// The edits of a fix-it line `fixes` drawn under `quote` of `file`, `marks` being the marks
/// between them: each run of text at the display column that it changes. Nullopt when the line
/// cannot be read as edits of the quote, for the hint is then not offered at all.
std::optional<std::vector<Edit>> read_fix_line(const Quote& quote, std::string_view marks,
                                               std::string_view fixes, const std::string& file);

/// The edit of a parseable fix-it line, `fix-it:"FILE":{LINE:COLUMN-LINE:COLUMN}:"TEXT"`, in
/// bytes, its file as the line names it; nullopt when `line` is none.
std::optional<Edit> parse_fix_it(std::string_view line);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_DRAWINGS_H_
