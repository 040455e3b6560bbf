/*
 * Strips terminal sequences with a state machine whose state outlasts each call, so one cut
 * between pieces is still recognized. Plain text is copied in runs; inside a sequence, bytes are
 * taken singly, and one that breaks it is read again as text. After the last filter call, finish
 * settles what is pending.
 */
#include "record/terminal_escapes.h"

#include <cstring>

namespace errextract {

namespace {

constexpr char escape = '\x1b';
constexpr char bell = '\x07';

}  // namespace

void EscapeFilter::filter(std::string_view text, std::string& kept) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (state_ == State::text) {
      // Most output holds no escape at all: whole runs of text are copied at once.
      const void* found = std::memchr(text.data() + i, escape, text.size() - i);
      const std::size_t run_end =
          found == nullptr
              ? text.size()
              : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      kept.append(text.substr(i, run_end - i));
      i = run_end;
      if (i < text.size()) {
        state_ = State::escape;
        ++i;
      }
      continue;
    }
    const char c = text[i++];
    switch (state_) {
      case State::text:
        break;
      case State::escape:
        if (c == '[') {
          state_ = State::control_sequence;
        } else if (c == ']') {
          state_ = State::operating_system;
        } else {
          // The ESC was held only as state, so it is restored here; in ESC ESC [ m the second ESC
          // still opens a sequence.
          kept += escape;
          state_ = State::text;
          --i;  // the byte after a lone ESC is read again as text
        }
        break;
      case State::control_sequence:
        if (c >= 0x40 && c <= 0x7e) {
          state_ = State::text;
        } else if (c < 0x20 || c > 0x3f) {
          // Bytes above 0x7f land here whether char is signed (negative, below 0x20) or unsigned
          // (above 0x3f).
          state_ = State::text;
          --i;
        }
        break;
      case State::operating_system:
        if (c == bell) {
          state_ = State::text;
        } else if (c == escape) {
          state_ = State::operating_system_escape;
        } else if (c == '\n') {
          state_ = State::text;
          --i;
        }
        break;
      case State::operating_system_escape:
        state_ = c == '\\' ? State::text : State::operating_system;
        if (c == '\n') {
          state_ = State::text;
          --i;
        }
        break;
    }
  }
}

void EscapeFilter::finish(std::string& kept) {
  if (state_ == State::escape) {
    kept += escape;
  }
  // An unfinished sequence is dropped, and the filter is ready for another stream.
  state_ = State::text;
}

}  // namespace errextract
