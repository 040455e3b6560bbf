// What the lines of one section say: the compiler's messages, each with its place, its kind and
// the chain of places that led to it (the includes, the instantiations, the macro expansions,
// the notes), and from those the diagnostics of one file, the place where its user is.
#ifndef ERREXTRACT_MESSAGES_H_
#define ERREXTRACT_MESSAGES_H_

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
};

/// Reads the lines of one section into messages, one line at a time, as they stream past.
class MessageReader {
 public:
  /// `log_directory`: the directory of the log, against which relative names are taken until a
  /// line names another ("errextract: Entering directory 'DIR'").
  explicit MessageReader(std::string log_directory);

  /// One line of the section, without its line end (a carriage return before it is ignored).
  void read_line(std::string_view line);

  /// The messages read so far, the section being over: the columns of GCC's and Clang's form
  /// take the unit of the compiler that the section's lines show (GCC's when they show
  /// neither). The reader is then ready for another section of the same log.
  std::vector<Message> take_messages();

 private:
  void add_message(Message message);
  void add_note(RelatedLocation note);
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
  /// Which compiler's lines the section holds: only Clang writes some, only GCC others.
  bool seen_clang_ = false;
  bool seen_gcc_ = false;
};

/// The messages of `lines`, one section's, read by one `MessageReader`.
std::vector<Message> read_messages(const std::vector<std::string>& lines,
                                   const std::string& log_directory);

/// The byte column (from 1) that `column` in `unit` names in `line_text`, a line of the file
/// without its line end. A column past the line's end lies as far past it in bytes; 0 stays 0.
int byte_column(std::string_view line_text, int column, ColumnUnit unit);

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

#endif  // ERREXTRACT_MESSAGES_H_
