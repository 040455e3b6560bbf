/*
 * Filtered bytes gather in one buffer, which add writes out up to its last newline and finish
 * empties at the stream's end.
 */
#include "record/stream_lines.h"

namespace errextract {

Result<void> StreamLines::add(std::string_view text, ByteSink& transcript) {
  escapes_.filter(text, held_);
  return write_held(transcript);
}

Result<void> StreamLines::finish(ByteSink& transcript) {
  escapes_.finish(held_);
  Result<void> written =
      held_.empty() ? Result<void>() : transcript.write(held_.data(), held_.size());
  held_.clear();
  return written;
}

Result<void> StreamLines::write_held(ByteSink& transcript) {
  const std::size_t lines_end =
      held_.size() >= piece_size ? held_.size() : held_.rfind('\n') + 1;  // npos + 1 is 0
  if (lines_end == 0) {
    return {};
  }
  Result<void> written = transcript.write(held_.data(), lines_end);
  // Erased even when the write failed, so refused bytes are dropped, not sent again.
  held_.erase(0, lines_end);
  return written;
}

}  // namespace errextract
