// What the lines of one section say: the compiler's messages, each with its place, its kind and
// the chain of places that led to it (the includes, the instantiations, the macro expansions,
// the notes), and from those the diagnostics of one file, the place where its user is.
#ifndef ERREXTRACT_DIAGNOSTICS_MESSAGES_H_
#define ERREXTRACT_DIAGNOSTICS_MESSAGES_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

/// Reads the lines of one section into messages, one line at a time, as they stream past.
class MessageReader {
 public:
  /// `log_directory`: the directory of the log, against which relative names are taken until a
  /// line names another ("errextract: Entering directory 'DIR'").
  explicit MessageReader(std::string log_directory);

  /// One line of the section, without its line end (a carriage return before it is ignored).
  void read_line(std::string_view line);

  /// From the next message on, keeps at most `messages` messages of each section, and no more
  /// once what they hold comes to `bytes` (the lines read into them, and the chains copied into
  /// each): the messages beyond are counted (`passed_over`) and dropped with their notes and
  /// drawings, so that a section of millions of messages, or of one message with millions of
  /// notes, costs what its first ones do.
  void keep_at_most(std::size_t messages, std::size_t bytes);
  /// How many messages of the section were dropped for `keep_at_most`'s limit, until
  /// `take_messages`.
  std::size_t passed_over() const { return passed_over_; }
  /// What the messages kept of the section hold, as `keep_at_most` weighs it, until
  /// `take_messages`.
  std::size_t bytes_kept() const { return bytes_kept_; }

  /// The messages read so far, the section being over: the columns of GCC's and Clang's form
  /// take the unit of the compiler that the section's lines show (GCC's when they show
  /// neither). The reader is then ready for another section of the same log.
  std::vector<Message> take_messages();

 private:
  void add_message(Message message);
  void add_note(RelatedLocation note);
  /// Takes `line` as part of what the compiler drew under the last message or note: a quoted
  /// line, its marks, a fix-it line, GCC's lines to insert, a parseable fix-it line. False when
  /// it is none of these; the drawing is then over, unless `line` may be Clang's quote, which
  /// only the marks under it can tell.
  bool read_drawing_line(std::string_view line);
  /// Reads a fix-it line drawn under the last quote into edits.
  void read_fix_line(std::string_view fixes);
  /// The drawing under `place`, a message's or a note's, begins.
  void start_drawing(const Location& place, bool of_note);
  /// The drawing is over: its fixes become one of the last message's.
  void end_drawing();
  /// `name` made absolute against `directory_` and lexically normal.
  const std::string& resolve(std::string_view name);

  std::string log_directory_;
  /// Where relative names in the section are taken from.
  std::string directory_;
  /// The messages read; notes attach to the last.
  std::vector<Message> messages_;
  /// The places that the next message was reached through, read before it.
  std::vector<RelatedLocation> context_;
  /// The includes that GCC and Clang name once for all the messages that follow in one file,
  /// and that file.
  std::vector<RelatedLocation> includes_;
  std::string included_file_;
  /// True while the lines read are include lines, which a "from" line may continue.
  bool reading_includes_ = false;
  /// The names already resolved against `resolved_in_`, since a section names the same few
  /// files on most of its lines and resolving takes most of the reading's time; a log that
  /// names more than `most_resolved_names` starts the cache again, so that it stays small.
  std::map<std::string, std::string, std::less<>> resolved_names_;
  std::string resolved_in_;
  static constexpr std::size_t most_resolved_names = 1024;
  /// What the compiler drew under the last message or note, as far as it has been read.
  struct Drawing {
    /// What the next line may be.
    enum class Expect {
      /// The first line after the message: a quote of either compiler's form.
      quote,
      /// Clang's marks under the line just before, which make it a quote.
      bare_marks,
      /// The marks or a fix-it line under a quote (GCC's gutter form)...
      marks,
      /// ... a fix-it line after the marks, in either form ...
      fixes,
      /// ... or anything else of the drawing, which is passed over (GCC's labels).
      rest,
    };
    bool active = false;
    /// True when the drawing is a note's, the last of the last message's related places.
    bool of_note = false;
    Expect expect = Expect::quote;
    /// The place of the message or note drawn.
    Location place;
    /// The column of GCC's gutter bar, `|`, the same on every line of one drawing.
    std::size_t bar = 0;
    /// The line that may be Clang's quote.
    std::string candidate;
    /// The marks under the last quote, the last of `Message::quotes`.
    std::string marks;
    /// GCC's "+++ |+TEXT" lines, each ended with a newline, waiting for the quote that they go
    /// before.
    std::string inserted_lines;
    /// The edits read off the fix-it lines, and those of parseable fix-it lines.
    std::vector<Edit> drawn;
    std::vector<Edit> parseable;
    /// True when a fix-it line could not be read: the drawn hint is then not offered at all.
    bool unreadable = false;
  };
  Drawing drawing_;
  /// The most quotes and fixes kept for one message, its notes' included: GCC and Clang draw a
  /// few lines under each, and a log that draws more cannot make the fixes' checks slow.
  static constexpr std::size_t most_quotes = 64;
  static constexpr std::size_t most_fixes = 16;
  /// Which compiler's lines the section holds: only Clang writes some, only GCC others.
  bool seen_clang_ = false;
  bool seen_gcc_ = false;
  /// The longest chain of includes or instantiations kept before a message: longer than the
  /// compilers' own limits (GCC's 200 nested includes, its 10 instantiations shown).
  static constexpr std::size_t most_chain = 256;
  /// The most places of one message, its chain and its notes, past which its notes are
  /// dropped: more than a compiler writes (GCC's longest lists of candidates run to hundreds).
  static constexpr std::size_t most_related = 2048;
  std::size_t most_messages_ = static_cast<std::size_t>(-1);
  std::size_t most_bytes_ = static_cast<std::size_t>(-1);
  std::size_t passed_over_ = 0;
  std::size_t bytes_kept_ = 0;
  /// True once the section's limit is reached: from then on nothing more is kept.
  bool full_ = false;
};

/// The messages of `lines`, one section's, read by one `MessageReader`.
std::vector<Message> read_messages(const std::vector<std::string>& lines,
                                   const std::string& log_directory);

/// The byte column (from 1) that `column` in `unit` names in `line_text`, a line of the file
/// without its line end. A column past the line's end lies as far past it in bytes; 0 stays 0.
int byte_column(std::string_view line_text, int column, ColumnUnit unit);

/// True when `current`, a line of a file without its line end, reads as the compiler quoted it
/// in `quoted`: its tabs expanded to stops of 8 display columns and its trailing blanks dropped.
bool reads_as_quoted(std::string_view current, std::string_view quoted);

/// The lines of `text` (without their line ends) that may hold a message located in a file whose
/// last component is `file_name`: a message names its file where its place begins, so the name
/// stands at the line's start or after a separator, and a ':' or '(' follows it. Any line that
/// holds such a message is among them. Letters are compared without their case where the
/// host's file names are.
std::vector<std::string_view> place_lines(std::string_view text, std::string_view file_name);

/// What makes two messages located in one file the same message: its line, column, severity and
/// text.
std::string message_identity(const Message& message);

/// True when `a` and `b` name the same file: equal text, ignoring case where the host's file
/// names do.
bool same_file(std::string_view a, std::string_view b);

/// The diagnostics of the file `source` (absolute, lexically normal) among `messages`: those
/// located in it, and for a message located elsewhere whose chain passes through it, one in it
/// with the message's severity, at the place of the chain in it nearest to the message, an
/// instantiation before an include, and a text that names where the message is ("In included
/// file yaml_private.h:10: error: ...", "Required from here: ..."): that message's place is
/// then the first of its related locations. Where the chain holds GCC's macro expansions in
/// `source`, the outermost of them is the place, whether the message is located in `source` (a
/// macro defined there) or not, and the text begins "In expansion of macro 'NAME': ". Notes
/// that follow a message stay its related locations. In the order of the messages.
std::vector<Message> diagnostics_for_file(const std::vector<Message>& messages,
                                          std::string_view source);

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_MESSAGES_H_
