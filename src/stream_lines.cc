/*
 * Holds back an unfinished line so that the transcript gets whole lines, unless the held text
 * reaches `piece_size` or `finish` is called.
 */
#include "stream_lines.h"

namespace errextract {

void StreamLines::add(std::string_view text, ByteSink& transcript) {
  const std::size_t last_newline = text.rfind('\n');
  if (last_newline == std::string_view::npos) {
    held_.append(text);
  } else {
    // With "a" held, "b\nc" writes "ab\n" and leaves "c".
    held_.append(text.substr(0, last_newline + 1));
    finish(transcript);
    held_.append(text.substr(last_newline + 1));
  }
  if (held_.size() >= piece_size) {
    finish(transcript);
  }
}

void StreamLines::finish(ByteSink& transcript) {
  transcript.write(held_.data(), held_.size());
  held_.clear();
}

}  // namespace errextract
