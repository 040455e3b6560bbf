// What the compiler drew under its messages, checked against the files as they are now: the
// exact span of a diagnostic, and the fixes that still apply.
#ifndef ERREXTRACT_DIAGNOSTICS_FIXES_H_
#define ERREXTRACT_DIAGNOSTICS_FIXES_H_

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/message.h"
#include "diagnostics/text_lines.h"

namespace errextract {

/// A span of one file: lines and byte columns from 1, the end just past its last byte.
struct ByteSpan {
  int line = 0;
  int column = 0;
  int end_line = 0;
  int end_column = 0;
};

bool operator==(const ByteSpan& a, const ByteSpan& b);

/// Where the diagnostic at `location` stands in `lines`, its file's lines now: the run of marks
/// that holds the caret in `quote` (null when none) while the line still reads as quoted;
/// otherwise from the column (a caret alone: its column) to the end of the word there (one
/// character where no word begins), or the whole line when there is no column. Columns past
/// the line's end are its end.
ByteSpan diagnostic_span(const Location& location, const Quote* quote, const TextLines& lines);

/// One edit of a fix, in the file's bytes now.
struct CurrentEdit {
  ByteSpan span;
  std::string text;
};

/// A fix that holds now, with a title that says what it does ("Replace with 'total'", "Insert
/// ';'", "Insert '#include <string.h>'", "Delete ';'"), its edits in the order of the text.
struct CurrentFix {
  std::string title;
  std::vector<CurrentEdit> edits;
};

/// The fixes of `message`, a diagnostic of the file `file` whose lines are now `lines`, that
/// still hold: every edit in that file, on lines that read as the compiler quoted them, within
/// them, and none overlapping another. The same fix is given once.
std::vector<CurrentFix> current_fixes(const Message& message, std::string_view file,
                                      const TextLines& lines);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_FIXES_H_
