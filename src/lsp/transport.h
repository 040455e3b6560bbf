// The language server's framing: each message is a few header lines, a blank line, and a body
// of exactly Content-Length bytes. Nothing here knows what the bodies say.
#ifndef ERREXTRACT_LSP_TRANSPORT_H_
#define ERREXTRACT_LSP_TRANSPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace errextract {

/// The largest body taken: a document of many megabytes fits, and a frame that claims more is
/// refused rather than waited for.
inline constexpr std::size_t largest_body = 64 * 1024 * 1024;

/// The longest run of header lines taken before their blank line.
inline constexpr std::size_t longest_headers = 64 * 1024;

/// One frame of the input: its body, or why it was refused.
using Frame = Result<std::string>;

/// Cuts the client's bytes into frames as they arrive. A refused frame (its length missing,
/// not a number, above `largest_body`, or its headers longer than `longest_headers` or not
/// headers at all) is reported, and the frames after it are found again by the next
/// "Content-Length:" in the input, so that one bad frame costs only itself. Each byte is looked
/// at a bounded number of times, whatever the input.
class FrameReader {
 public:
  /// Takes the next bytes of the input.
  void add(std::string_view bytes);

  /// The next frame, once the bytes taken hold all of it; nullopt while more are needed.
  std::optional<Frame> next();

 private:
  /// Refuses the frame at `start_` for `reason`, and goes on from the next "Content-Length:"
  /// after its first byte.
  Frame refuse(std::string reason);
  /// Drops the bytes before `start_` once they are most of `input_`.
  void compact();

  /// The bytes taken and not yet handed on are `input_[start_, end)`.
  std::string input_;
  std::size_t start_ = 0;
  /// How far after `start_` the headers' blank line, or while `resynchronizing_` the next
  /// "Content-Length:", has been looked for in vain: the next look starts there.
  std::size_t searched_ = 0;
  /// The length of the body that follows the headers at `start_`, once they have been read;
  /// `body_start_` is where it begins.
  std::optional<std::size_t> body_length_;
  std::size_t body_start_ = 0;
  /// True after a refused frame, until the next "Content-Length:" is found.
  bool resynchronizing_ = false;
};

/// `body` framed for the client.
std::string frame(std::string_view body);

}  // namespace errextract

#endif  // ERREXTRACT_LSP_TRANSPORT_H_
