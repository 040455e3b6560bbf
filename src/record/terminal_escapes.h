// The control sequences a compiler writes for a terminal, which have no place in a log.
#ifndef ERREXTRACT_RECORD_TERMINAL_ESCAPES_H_
#define ERREXTRACT_RECORD_TERMINAL_ESCAPES_H_

#include <string>
#include <string_view>

namespace errextract {

/// Removes terminal escape sequences from a stream that arrives in pieces, a sequence cut
/// between two pieces included: CSI sequences (ESC '[', parameter and intermediate bytes, and a
/// final byte from '@' to '~': colours, ESC [K) and OSC sequences (ESC ']' up to BEL or ESC '\':
/// hyperlinks). Every other byte stays, a lone ESC included. A byte that cannot be part of a
/// CSI sequence ends it and stays; a newline ends an OSC sequence and stays, so that a stray
/// ESC ']' cannot swallow the lines after it.
class EscapeFilter {
 public:
  /// Appends to `kept` the bytes of `text`, the stream's next piece, that are not part of a
  /// sequence.
  void filter(std::string_view text, std::string& kept);

  /// Appends to `kept` what is held at the stream's end: an ESC that nothing followed.
  void finish(std::string& kept);

 private:
  enum class State {
    text,
    escape,                   // after ESC
    control_sequence,         // after ESC [
    operating_system,         // after ESC ]
    operating_system_escape,  // after ESC within ESC ]
  };
  State state_ = State::text;
};

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_TERMINAL_ESCAPES_H_
