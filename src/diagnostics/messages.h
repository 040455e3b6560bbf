// The reader of one section's lines into the compiler's messages: it ties the compilers' line
// grammar, their drawings and the chains of includes and instantiations together, one line at a
// time, within the limits that keep a hostile log cheap.
#ifndef ERREXTRACT_DIAGNOSTICS_MESSAGES_H_
#define ERREXTRACT_DIAGNOSTICS_MESSAGES_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/message.h"

namespace errextract {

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

}  // namespace errextract

#endif  // ERREXTRACT_DIAGNOSTICS_MESSAGES_H_
