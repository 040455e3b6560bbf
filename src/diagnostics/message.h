// What a compiler's message is once read: its place, its kind, its text and code, the chain of
// places that led to it, the lines it quoted and the fixes it proposed.
#ifndef ERREXTRACT_DIAGNOSTICS_MESSAGE_H_
#define ERREXTRACT_DIAGNOSTICS_MESSAGE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace errextract {

enum class Severity { error, warning, note };

/// "error", "warning" or "note".
std::string_view severity_name(Severity severity);

/// What a compiler's column counts, which decides how it becomes a byte column.
enum class ColumnUnit {
  /// Bytes, from 1: Clang's, and the log's own form.
  bytes,
  /// Display columns, from 1, a tab reaching the next multiple of 8 and a wide character
  /// counting two: GCC's since version 11.
  display,
  /// Characters, from 1: MSVC's.
  characters,
};

/// A place in a file as a message names it.
struct Location {
  /// The file, made absolute against the directory that the section names or the log's own,
  /// and lexically normal ("." and ".." taken out).
  std::string file;
  /// From 1.
  int line = 0;
  /// From 1 in `unit`, or 0 when the message gives none.
  int column = 0;
  ColumnUnit unit = ColumnUnit::bytes;
};

/// What one place of a message's chain is to it.
enum class LinkKind {
  /// An `#include` line that the message's file was reached through.
  include,
  /// Where a template was instantiated or a macro expanded: the code that asked for what failed.
  instantiation,
  /// Any other note.
  note,
  /// The message itself, where it is located: the first place of a diagnostic that shows it
  /// where the user is.
  origin,
};

/// "include", "instantiation", "note" or "origin".
std::string_view link_kind_name(LinkKind kind);

struct RelatedLocation {
  Location location;
  LinkKind kind = LinkKind::note;
  /// What the compiler said of the place ("required from here"), or for an include "included
  /// from here".
  std::string text;
};

/// A line of source that a compiler quoted under a message (GCC's "  12 | code", Clang's bare
/// line), as it printed it: its tabs expanded to stops of 8 and its trailing blanks dropped, so
/// that its columns are display columns.
struct Quote {
  /// The file, as the message's place names it, and the line's number in it.
  std::string file;
  int line = 0;
  std::string text;
  /// The display columns, from 1, of the run of '~' and '^' that holds the caret in the marks
  /// drawn under the line: [mark_start, mark_end). Both 0 when the compiler drew no caret there.
  int mark_start = 0;
  int mark_end = 0;
};

/// One change that a compiler proposed: from `line`:`column` up to `end_line`:`end_column`
/// (past the last byte replaced) the file's text replaced by `text`; an insertion where both
/// places are one. Lines and columns from 1; display columns of the quoted lines when read off
/// the drawing under a quote, bytes when read from a parseable fix-it line.
struct Edit {
  std::string file;
  int line = 0;
  int column = 0;
  int end_line = 0;
  int end_column = 0;
  ColumnUnit unit = ColumnUnit::display;
  std::string text;
};

/// The edits of one fix-it hint: the compiler proposes them together, to be made together.
struct Fix {
  std::vector<Edit> edits;
  /// What the note that proposed it says ("place parentheses around the assignment to silence
  /// this warning"); empty for the message's own.
  std::string reason;
};

struct Message {
  Location location;
  Severity severity = Severity::error;
  /// The message without its place, its kind or its code.
  std::string text;
  /// The message's own code where it has one: MSVC's "C2065", GCC's and Clang's "-Wunused".
  std::string code;
  /// The chain, in the compiler's order: includes from the innermost out, instantiations from
  /// the innermost out, then the notes that followed the message.
  std::vector<RelatedLocation> related;
  /// The lines quoted under the message and under its notes, which its fixes are made against.
  std::vector<Quote> quotes;
  /// The compiler's fixes: the message's own, then each of its notes' (alternatives, each to be
  /// made alone). A parseable fix-it line is taken over the drawing of the same hint.
  std::vector<Fix> fixes;
};

/// The quote of `message`'s own line, with the caret drawn under it; null when none.
const Quote* own_quote(const Message& message);

/// What makes two messages located in one file the same message: its line, column, severity and
/// text.
std::string message_identity(const Message& message);

/// What `keep_once` did with a message.
enum class Keeping { added, already_kept, past_limit };

/// Adds `message` to the end of `kept`, the messages of one file, unless one of the same
/// `message_identity` is among `identities` (those of `kept`) or `kept` holds `most` already.
Keeping keep_once(Message message, std::vector<Message>& kept,
                  std::unordered_set<std::string>& identities,
                  std::size_t most = static_cast<std::size_t>(-1));

/// True when `a` and `b` name the same file: equal text, ignoring case where the host's file
/// names do.
bool same_file(std::string_view a, std::string_view b);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_MESSAGE_H_
