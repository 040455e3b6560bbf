// The log as the scans see it: its lines, section headers and sections, read through a
// `LineBuffer` and found by the searches in log/search/, with lines handed on as they stream
// past.
#ifndef ERREXTRACT_LOG_LOG_LINES_H_
#define ERREXTRACT_LOG_LOG_LINES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_stream.h"
#include "base/result.h"
#include "log/line_buffer.h"
#include "log/search/key_search.h"
#include "log/search/keyed_header_search.h"

namespace errextract {

/// Reads a log line by line and section by section, holding no more of it than a
/// `LineBuffer` of the block size: no line, however long, is ever held whole unless it fits.
class LogLines {
 public:
  /// Lines that read `log` from its current position, which is taken to be the start of a line,
  /// at most `block_size` bytes (at least 1) at a time. Fails when the buffer's storage cannot be
  /// allocated.
  static Result<LogLines> make(ByteSource& log, std::size_t block_size);

  /// Moves to the start of the next line that begins with the section marker, which may be the
  /// line at the current position. Returns false when the log ends, or a read fails, first.
  bool skip_to_header();

  /// Moves, from the current position, which is taken to be the start of a line, to the start
  /// of the next header that `search` stops at: one whose line may contain its key. Passes over
  /// only headers whose lines do not. Returns false when the log ends, or a read fails, first.
  bool skip_to_header_with(KeyedHeaderSearch& search);

  /// Reads on to the end of the line at the current position, which is then behind it, and
  /// returns whether `key` occurs in the line (without its line end). Holds none of the line.
  bool line_contains(KeySearch& key);

  /// True when the current position is at the end of the log, or a read failed there.
  bool at_end();

  /// True when the line at the current position is a section header. Reads no more of the log
  /// than the marker's length.
  bool at_header();

  /// Writes the line at the current position to `output`, without its line end, followed by a
  /// newline, and moves past it. A line shorter than the block size goes out in one write; a
  /// longer one in pieces as it is read, the last with the newline. A line that a failed read
  /// cuts is not written, unless it was too long to wait for: then what was written of it is
  /// ended with a newline. Fails, with the sink's reason, when a write failed.
  Result<void> write_line(ByteSink& output);

  /// Copies the log byte for byte to `output` (nothing, when null) from the current position up
  /// to the start of the next section header, or to the end of the log, and moves there.
  /// Fails, with the sink's reason, when a write failed.
  Result<void> copy_to_header(ByteSink* output);

  /// Copies the line at the current position byte for byte, its line end included, to `output`
  /// (nothing, when null), and moves past it. Fails, with the sink's reason, when a write
  /// failed.
  Result<void> copy_line(ByteSink* output);

  /// When the line at the current position, without its newline, is at most `limit` bytes
  /// (less than the block size), sets `line` to it byte for byte, its line end included, moves
  /// past it, and returns true. Otherwise returns false and stays.
  bool read_short_line(std::string& line, std::size_t limit);

  /// The bytes of the section from the current position, the start of a line, up to the next
  /// header or the end of the log, when they fit within the block size; nullopt when the
  /// section is longer, or a read fails. Moves nothing, reading on only as far as it looks;
  /// the view lasts until the next call.
  std::optional<std::string_view> peek_section();

  /// Moves past the next `size` bytes, all of them held: those of a section `peek_section`
  /// showed, which leaves the position at the newline before the next header, or the end.
  void pass_over(std::size_t size) { buffer_.consume(size); }

  /// Copies to `into` the next bytes of the section at the current position, at most `size`,
  /// up to the next header or the end of the log, and moves past them. Returns how many: 0
  /// once the section is over, or a read failed.
  std::size_t read_section(char* into, std::size_t size);

  /// How many of the bytes read from the log lie at or after the current position.
  std::size_t bytes_ahead() const { return buffer_.held(); }

  /// Succeeded while every read from the log has; once one failed, why it did.
  const Result<void>& reading() const { return buffer_.reading(); }

 private:
  explicit LogLines(LineBuffer buffer) : buffer_(std::move(buffer)) {}

  /// The bytes read and not yet handed on.
  LineBuffer buffer_;
};

}  // namespace errextract

#endif  // ERREXTRACT_LOG_LOG_LINES_H_
