// How a command's two output streams reach the transcript without their lines mixing.
#ifndef ERREXTRACT_RECORD_STREAM_LINES_H_
#define ERREXTRACT_RECORD_STREAM_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/result.h"
#include "record/terminal_escapes.h"

namespace errextract {

/// One output stream of a command on its way to the transcript that both streams share: its
/// bytes, without terminal escape sequences, are handed on a whole line at a time, so that a
/// line of the other stream never lands inside one of its lines. A line without end is handed
/// on in pieces once `piece_size` bytes of it are held, so that no line is held without bound.
class StreamLines {
 public:
  static constexpr std::size_t piece_size = 64 * 1024;

  /// Takes `text`, the stream's next bytes, and writes to `transcript` what they complete.
  /// Fails, with the transcript's reason, when a write failed.
  Result<void> add(std::string_view text, ByteSink& transcript);
  /// Writes what is held, the stream's last line when it has no line end. Fails, with the
  /// transcript's reason, when the write failed.
  Result<void> finish(ByteSink& transcript);

 private:
  /// Writes the whole lines held, or everything once `piece_size` bytes are held.
  Result<void> write_held(ByteSink& transcript);

  EscapeFilter escapes_;
  /// The stream's bytes not yet written, escapes removed: no whole line, and fewer than
  /// `piece_size` of them, between calls.
  std::string held_;
};

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_STREAM_LINES_H_
